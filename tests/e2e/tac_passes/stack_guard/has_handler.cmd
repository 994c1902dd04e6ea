stack-guard win64 has_handler.tac
