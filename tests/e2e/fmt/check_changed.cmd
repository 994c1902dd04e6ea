fmt --check spacing.vesk formatted.vesk indent.vesk
