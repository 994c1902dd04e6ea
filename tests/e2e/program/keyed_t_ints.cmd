check keyed_t_ints/main.vesk
