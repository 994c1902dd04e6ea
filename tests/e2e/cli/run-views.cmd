run run_views.vesk
