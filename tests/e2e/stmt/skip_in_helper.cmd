ast %f --full --tests
