test %f --native-only --verbose
