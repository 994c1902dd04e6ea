test mixed.vesk --native-only
