build a.vesk -o a --notices=
