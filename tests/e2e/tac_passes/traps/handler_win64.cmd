traps win64 handler.tac
