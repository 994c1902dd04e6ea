fmt --diag json
