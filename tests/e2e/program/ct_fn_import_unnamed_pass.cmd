run ct_fn_import/unnamed_pass.vesk
