run ct_emit_import/blocks.vesk
