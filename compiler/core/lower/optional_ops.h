// The operators that take a value out of an optional, a fallible or a nullable pointer: the
// unwrap `x!`, `__error_of (x)`, `x or return` and `x or` with an alternative.
#pragma once

#include "lower/lower.h"

u32 lwr_lower_unwrap(LowerCtx *ctx, const AstExpr *e);
u32 lwr_lower_or_return(LowerCtx *ctx, const AstExpr *e);
u32 lwr_lower_or_block(LowerCtx *ctx, const AstExpr *e);
// The call `__error_of (x)` with one argument.
bool lwr_is_error_of(const AstExpr *e);
// The type `?E` of `__error_of (x)` for x of type `T or E`, made in the arena; null otherwise.
const TypeRef *lwr_error_of_type(LowerCtx *ctx, const AstExpr *e);
// An optional pair that holds x's error exactly when x failed.
u32 lwr_lower_error_of(LowerCtx *ctx, const AstExpr *e);
// An optional pair whose tag is (the optional fallible's tag == 0) and whose value is its value.
u32 lwr_emit_opt_from_opt_fallible(LowerCtx *ctx, u32 pair, u32 tag, SrcPos pos);
