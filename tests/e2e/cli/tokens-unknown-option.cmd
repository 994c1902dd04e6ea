tokens a.vesk --full
