tokens a.vesk --max-errors
