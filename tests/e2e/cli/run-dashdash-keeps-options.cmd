run run_result.vesk -- --target --human b.vesk
