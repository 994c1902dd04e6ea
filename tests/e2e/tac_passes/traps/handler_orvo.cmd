traps orvo handler.tac
