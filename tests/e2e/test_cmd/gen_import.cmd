test gen_import/main.vesk
