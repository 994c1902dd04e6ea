cpu-features linux-arm64 features.tac
