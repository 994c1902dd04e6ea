string-build linux own_alloc.tac
