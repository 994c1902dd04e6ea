stack-guard linux no_main.tac
