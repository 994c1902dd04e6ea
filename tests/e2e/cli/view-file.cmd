view a.vesk
