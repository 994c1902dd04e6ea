ast match.vesk
