check catalog/main.vesk
