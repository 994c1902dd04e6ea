run ct_emit_import/widget.vesk
