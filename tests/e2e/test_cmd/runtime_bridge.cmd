test ../../../runtime/rt/linux/veskrt100.vesk --verbose
