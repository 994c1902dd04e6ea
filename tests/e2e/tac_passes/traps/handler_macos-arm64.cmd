traps macos-arm64 handler.tac
