tokens a.vesk -
