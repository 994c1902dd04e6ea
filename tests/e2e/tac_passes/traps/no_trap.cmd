traps linux no_trap.tac
