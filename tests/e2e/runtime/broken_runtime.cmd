run --runtime rt/broken.vesk %f
