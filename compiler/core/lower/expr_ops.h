// The expression kinds the entry hands on: operators, and index, slice and field access.
#pragma once

#include "lower/lower.h"

u32 lwr_lower_binary(LowerCtx *ctx, const AstExpr *e);
u32 lwr_lower_unary(LowerCtx *ctx, const AstExpr *e);
u32 lwr_lower_index(LowerCtx *ctx, const AstExpr *e);
u32 lwr_lower_field(LowerCtx *ctx, const AstExpr *e);
// A 24-byte string value {text, length, capacity 0} in a new stack slot.
u32 lwr_lower_string_lit(LowerCtx *ctx, const char *text, u32 len, SrcPos pos);
