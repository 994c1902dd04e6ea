test mixed.vesk --filter nothing_like_it
