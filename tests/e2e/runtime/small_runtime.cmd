run --runtime rt/small.vesk %f -- one two
