test %f --vm-only
