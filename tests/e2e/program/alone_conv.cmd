disasm alone_conv/main.vesk --all
