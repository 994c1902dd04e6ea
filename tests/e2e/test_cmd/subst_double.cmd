test subst/main.vesk --substitute clock=subst/fake_clock.vesk --verbose
