run module_addresses/main.vesk
