run import_twice/main.vesk
