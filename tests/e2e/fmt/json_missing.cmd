fmt --diag json --check missing.vesk
