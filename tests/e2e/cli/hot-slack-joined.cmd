run a.vesk --hot-slack=4
