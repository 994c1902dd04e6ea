check ct_fn_types/mismatch.vesk
