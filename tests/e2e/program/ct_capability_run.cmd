run ct_capability/main.vesk
