stack-guard linux stack_size.tac
