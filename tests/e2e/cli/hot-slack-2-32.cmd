run a.vesk --hot-slack 4294967296
