disasm run/mains/main.vesk --stage backend --filter twice
