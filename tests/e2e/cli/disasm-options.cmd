disasm a.vesk --all --full --filter main --stage opt
