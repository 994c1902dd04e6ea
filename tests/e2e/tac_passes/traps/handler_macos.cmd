traps macos handler.tac
