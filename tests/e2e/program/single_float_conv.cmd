disasm run/single_float/main.vesk --filter fmt_f32
