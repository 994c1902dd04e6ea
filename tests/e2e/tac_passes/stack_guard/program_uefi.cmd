stack-guard uefi program.tac
