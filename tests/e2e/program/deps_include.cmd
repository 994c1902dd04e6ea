deps -I bare_include/inc bare_include/main.vesk
