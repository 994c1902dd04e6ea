stack-guard macos program.tac
