tokens a.vesk b.vesk --diag json
