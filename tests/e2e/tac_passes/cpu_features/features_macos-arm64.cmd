cpu-features macos-arm64 features.tac
