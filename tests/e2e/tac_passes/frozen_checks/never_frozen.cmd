frozen-checks linux never_frozen.tac
