build a.vesk -o a --set
