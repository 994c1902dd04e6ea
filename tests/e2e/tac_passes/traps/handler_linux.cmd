traps linux handler.tac
