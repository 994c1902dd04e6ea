deps %n/main.vesk
