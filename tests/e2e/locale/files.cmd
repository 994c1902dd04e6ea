check files/main.vesk
