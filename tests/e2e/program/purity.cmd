check --purity purity/pure.vesk purity/clib.vesk purity/uses_clib.vesk purity/missing.vesk
