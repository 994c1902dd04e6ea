disasm dropped_conv/main.vesk --all
