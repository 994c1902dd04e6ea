disasm run/mains/main.vesk --all
