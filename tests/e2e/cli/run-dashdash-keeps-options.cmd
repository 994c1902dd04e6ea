run a.vesk -- --target --human b.vesk
