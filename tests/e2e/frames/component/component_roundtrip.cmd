run %f
