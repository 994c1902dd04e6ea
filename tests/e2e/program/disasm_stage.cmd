disasm run/mains/main.vesk --stage final
