deps bare_nested/lib/gen.vesk
