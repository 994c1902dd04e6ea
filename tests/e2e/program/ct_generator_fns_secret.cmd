check ct_generator_fns/secret.vesk
