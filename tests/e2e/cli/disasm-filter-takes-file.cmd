disasm --filter a.vesk
