ast hash_map.vesk
