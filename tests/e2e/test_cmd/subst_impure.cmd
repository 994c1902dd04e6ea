test subst/stamped.vesk --substitute clock=subst/libc_clock.vesk
