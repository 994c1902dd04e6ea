test subst/surface.vesk --substitute shapes=subst/shapes_twin.vesk --verbose
