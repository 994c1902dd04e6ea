run run_not_lowered.vesk
