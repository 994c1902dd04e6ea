locale_keys/main.vesk
