run a.vesk --fuel 0
