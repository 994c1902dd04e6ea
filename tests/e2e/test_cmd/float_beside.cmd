test -I float float/main.vesk --verbose
