test subst/surface.vesk --substitute shapes=subst/./shapes.vesk --verbose
