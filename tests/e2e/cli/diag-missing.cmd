tokens a.vesk --diag
