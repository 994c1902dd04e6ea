cpu-features orvo features.tac
