traps win64 reuse_extern.tac
