tokens missing.vesk
