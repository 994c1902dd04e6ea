fmt --stdout formatted.vesk - spacing.vesk
