run imported_component_lits/main.vesk
