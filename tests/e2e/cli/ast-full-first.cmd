ast --full missing.vesk
