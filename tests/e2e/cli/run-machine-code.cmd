run run_machine_code.vesk
