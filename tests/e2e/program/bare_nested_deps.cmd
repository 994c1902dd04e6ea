deps -I bare_nested/inc bare_nested/lib/gen.vesk
