run a.vesk -- --help
