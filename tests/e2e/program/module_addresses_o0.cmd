run -O0 module_addresses/main.vesk
