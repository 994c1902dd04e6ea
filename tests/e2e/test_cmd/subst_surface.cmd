test subst/surface.vesk --substitute shapes=subst/shapes_bad.vesk
