stack-guard linux program.tac
