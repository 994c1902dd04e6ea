check -I ct_emit_nested/lib ct_emit_nested/main.vesk
