run a.vesk --fast -- --slow
