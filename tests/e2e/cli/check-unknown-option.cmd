check a.vesk --fast
