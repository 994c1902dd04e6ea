tokens a.vesk --target
