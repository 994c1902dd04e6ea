run a.vesk --hot-slack
