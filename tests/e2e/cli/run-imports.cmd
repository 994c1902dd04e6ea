run run_imports.vesk
