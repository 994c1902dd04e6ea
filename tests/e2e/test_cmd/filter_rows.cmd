test mixed.vesk --filter table --verbose
