check ct_emit_import/assert.vesk
