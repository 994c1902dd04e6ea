build a.vesk -o a --libraries
