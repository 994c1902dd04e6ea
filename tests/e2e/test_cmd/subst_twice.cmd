test subst/main.vesk --substitute clock=subst/fake_clock.vesk --substitute report=subst/stale_report.vesk
