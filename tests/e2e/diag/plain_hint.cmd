ast hint.vesk
