check ct_generator_names/hidden.vesk
