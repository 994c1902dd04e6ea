test setup_only.vesk mixed.vesk
