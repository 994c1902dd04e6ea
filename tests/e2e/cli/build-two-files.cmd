build a.vesk -o out b.vesk
