check -I single_include/inc single_include/main.vesk
