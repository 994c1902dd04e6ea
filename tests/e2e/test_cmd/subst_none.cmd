test subst/main.vesk
