ast structs.vesk
