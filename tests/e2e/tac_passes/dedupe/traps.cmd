dedupe linux traps.tac
