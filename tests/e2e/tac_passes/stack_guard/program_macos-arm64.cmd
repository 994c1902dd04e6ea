stack-guard macos-arm64 program.tac
