test fixtures.vesk --verbose
