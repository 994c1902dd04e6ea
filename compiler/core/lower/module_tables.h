// Module tables of the driver: the globals with their TacGlobals, and one TacFn per function of
// the module in declaration order (a function's position is its TAC index).
#pragma once

#include "lower/lower.h"

// False when a table cannot be allocated.
bool lwr_build_globals(LowerCtx *ctx);
bool lwr_create_fns(LowerCtx *ctx);
