cpu-features macos features.tac
