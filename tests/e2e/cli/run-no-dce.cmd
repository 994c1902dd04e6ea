run run_dce.vesk --no-dce --dce-report --dce-test-kill used
