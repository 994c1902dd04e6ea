test subst/main.vesk --substitute clock=subst/wrapping_clock.vesk
