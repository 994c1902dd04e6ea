stack-guard linux-arm64 program.tac
