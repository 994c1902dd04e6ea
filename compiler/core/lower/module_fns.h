// The module's start-up function "__vesk_init" and, with global drops on, its shut-down
// function "__vesk_fini"; each made only when the module needs it.
#pragma once

#include "lower/lower.h"

void lwr_gen_module_init(LowerCtx *ctx);
void lwr_gen_module_fini(LowerCtx *ctx);
