run --hot --hot-slack 64 --hot-test-reload b.vesk --hot-test-copy b.vesk=a.vesk --hot-test-after 2 a.vesk
