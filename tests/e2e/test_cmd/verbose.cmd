test mixed.vesk --verbose
