ast at_statements.vesk
