test empty mixed.vesk
