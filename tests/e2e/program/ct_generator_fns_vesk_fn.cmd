check ct_generator_fns/vesk_fn.vesk
