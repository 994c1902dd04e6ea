ast %f --full
