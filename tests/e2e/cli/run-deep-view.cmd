run run_deep_view.vesk
