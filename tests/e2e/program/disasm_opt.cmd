disasm run/mains/main.vesk --stage=opt
