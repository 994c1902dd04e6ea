needs-runtime linux heap_free.tac
