tokens a.vesk -I
