run a.vesk --hot-test-after
