run ct_emit_import/values.vesk
