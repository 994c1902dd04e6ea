cpu-features macos-arm64 own_fn.tac
