check -I broken -I ../shaders %f
