repl --fast
