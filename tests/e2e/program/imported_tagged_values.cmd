run imported_tagged_values/main.vesk
