fmt --check missing.vesk err_never_closed.vesk spacing.vesk
