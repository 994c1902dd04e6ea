check keyed_t/main.vesk
