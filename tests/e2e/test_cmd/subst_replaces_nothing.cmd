test subst/haunted.vesk --substitute ghost=subst/fake_clock.vesk
