disasm -I run/single_float run/single_float/main.vesk --filter fmt_f32
