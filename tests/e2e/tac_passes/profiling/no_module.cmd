profiling=demo linux no_module.tac
