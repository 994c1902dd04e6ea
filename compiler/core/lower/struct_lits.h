// Struct literals: a fresh stack slot holding the struct, field by field.
#pragma once

#include "lower/lower.h"

// The address of the new struct; fields the literal leaves out are zero.
u32 lwr_lower_struct_lit(LowerCtx *ctx, const AstExpr *e);
