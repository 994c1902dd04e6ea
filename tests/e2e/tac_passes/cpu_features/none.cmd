cpu-features macos-arm64 none.tac
