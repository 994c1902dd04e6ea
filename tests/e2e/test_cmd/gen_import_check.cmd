check gen_import/main.vesk
