ast tab_caret.vesk
