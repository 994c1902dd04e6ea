run run_dce.vesk --dce-test-kill used
