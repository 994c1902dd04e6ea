ast values.vesk
