// The descriptors of the module's own components in its TacModule ("comps"), written after
// every component function exists.
#pragma once

#include "lower/lower.h"

void lwr_build_comp_descriptors(LowerCtx *ctx);
