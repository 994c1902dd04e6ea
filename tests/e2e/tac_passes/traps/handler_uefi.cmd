traps uefi handler.tac
