tokens a.vesk --orvo-syscall syscall
