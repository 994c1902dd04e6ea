cpu-features win64 features.tac
