ast default-target.vesk
