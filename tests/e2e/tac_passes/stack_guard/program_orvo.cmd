stack-guard orvo program.tac
