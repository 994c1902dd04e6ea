run %n/main.vesk
