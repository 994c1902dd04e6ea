run run_dce.vesk --dce-report
