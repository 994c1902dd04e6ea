run ct_emit_import/match.vesk
