refactor a.vesk --quick
