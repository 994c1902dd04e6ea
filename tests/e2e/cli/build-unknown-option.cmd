build a.vesk -o out --tac
