disasm a.vesk --quiet
