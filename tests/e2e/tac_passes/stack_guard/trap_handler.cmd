stack-guard win64 trap_handler.tac
