run a.vesk b.vesk
