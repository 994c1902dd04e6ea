run -O0 imported_component_lits/main.vesk
