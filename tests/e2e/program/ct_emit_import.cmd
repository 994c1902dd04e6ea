run ct_emit_import/main.vesk
