ast sort_algorithms.vesk
