test subst/stamped.vesk --substitute clock=subst/fake_clock.vesk --verbose
