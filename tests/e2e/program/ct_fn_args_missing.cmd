check ct_fn_args/missing.vesk
