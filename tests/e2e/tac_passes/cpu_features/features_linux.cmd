cpu-features linux features.tac
