run a.vesk --hot-slack -3
