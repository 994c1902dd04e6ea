run --runtime rt/small.vesk %f
