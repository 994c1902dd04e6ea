tokens a.vesk b.vesk
