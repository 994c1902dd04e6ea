traps linux existing_handler.tac
