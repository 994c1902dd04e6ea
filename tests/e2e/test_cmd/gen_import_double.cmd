test gen_import/main.vesk --substitute g=gen_import/double.vesk
