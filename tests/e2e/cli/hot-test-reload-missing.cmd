run a.vesk --hot-test-reload
