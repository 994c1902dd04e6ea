%f
