build a.vesk -o a --runtime
