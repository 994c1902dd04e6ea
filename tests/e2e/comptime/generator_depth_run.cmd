run generator_depth.vesk
