test float/main.vesk --verbose
