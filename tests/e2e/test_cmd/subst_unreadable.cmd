test subst/main.vesk --substitute clock=subst/nowhere.vesk
