profiling=demo linux program.tac
