deps a.vesk
