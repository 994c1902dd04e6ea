run gen_import/main.vesk
