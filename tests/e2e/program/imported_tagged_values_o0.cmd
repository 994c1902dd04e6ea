run -O0 imported_tagged_values/main.vesk
