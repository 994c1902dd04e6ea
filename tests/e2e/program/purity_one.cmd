check --purity purity/pure.vesk
