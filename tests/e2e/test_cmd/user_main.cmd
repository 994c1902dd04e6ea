test %f --verbose
