run keyed_t/main.vesk
