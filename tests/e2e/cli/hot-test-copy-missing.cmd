run a.vesk --hot-test-copy
