disasm run/mains/main.vesk --filter main
