run ct_emit_import/boxes.vesk
