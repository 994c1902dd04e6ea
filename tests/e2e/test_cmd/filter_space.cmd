test mixed.vesk --filter 'adds small' --verbose
