run ct_fn_import/main.vesk
