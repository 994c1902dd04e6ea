traps linux hook_extern.tac
