run --runtime rt/no_threads.vesk %f
