traps linux-arm64 handler.tac
