check a.vesk --purity b.vesk
