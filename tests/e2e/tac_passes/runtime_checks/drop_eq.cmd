needs-runtime linux drop_eq.tac
