traps 7 hook_extern.tac
