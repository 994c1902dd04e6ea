disasm volatile/main.vesk --stage opt
