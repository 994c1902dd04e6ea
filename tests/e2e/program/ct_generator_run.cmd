run ct_generator/main.vesk
