run --runtime rt/nowhere.vesk %f
