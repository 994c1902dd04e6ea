test subst/main.vesk --substitute ./clock=subst/fake_clock.vesk --substitute clock=subst/nowhere.vesk
