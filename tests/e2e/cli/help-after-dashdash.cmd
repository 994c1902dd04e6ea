run run_result.vesk -- --help
