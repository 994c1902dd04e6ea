stack-guard win64 program.tac
