disasm const_entry/main.vesk --filter sum
