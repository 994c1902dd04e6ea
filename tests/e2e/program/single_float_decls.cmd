disasm run/single_float/main.vesk --filter __syscall1
