deps a.vesk b.vesk
