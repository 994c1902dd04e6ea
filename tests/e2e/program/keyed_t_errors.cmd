check keyed_t_errors/main.vesk
