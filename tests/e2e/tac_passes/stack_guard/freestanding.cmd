stack-guard linux freestanding.tac
