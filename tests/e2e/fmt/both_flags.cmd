fmt --check --stdout formatted.vesk
