ast functions.vesk
