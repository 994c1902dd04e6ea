run --hot --hot-test-reload %n_next.vesk --hot-test-after 2 %f
