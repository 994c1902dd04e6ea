check clean.vesk unknown_types.vesk
