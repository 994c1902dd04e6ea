frozen-checks linux writes.tac
