frozen-checks linux by_pointer.tac
