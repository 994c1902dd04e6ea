ast many.vesk
