fmt --check formatted.vesk deepest.vesk
