disasm run/mains/main.vesk
