check ct_emit_import/twice.vesk
