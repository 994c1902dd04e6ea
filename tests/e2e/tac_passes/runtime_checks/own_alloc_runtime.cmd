needs-runtime linux own_alloc.tac
