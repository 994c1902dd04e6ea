check --purity
