fmt --check missing.vesk formatted.vesk
