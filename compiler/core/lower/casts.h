// Casts, `is` tests and the composite literals the struct literals leave: tagged-union values
// and array literals without a wanted type.
#pragma once

#include "lower/lower.h"

// A cast between equal kinds emits nothing; a string literal cast to an integer or a pointer
// is the address of its bytes.
u32 lwr_lower_cast(LowerCtx *ctx, const AstExpr *e);
// A bool register: a tagged union tested against one of its variants compares the tag.
u32 lwr_lower_is(LowerCtx *ctx, const AstExpr *e);
// A struct literal naming a tagged union: true with the value's address in *out.
bool lwr_lower_tagged_lit(LowerCtx *ctx, const AstExpr *e, u32 *out);
// A tagged-union variant without payload written as `Union.Variant`: true with its address.
bool lwr_lower_tagged_variant_value(LowerCtx *ctx, const AstExpr *e, u32 *out);
// An array literal without a wanted type: 8 bytes of stack per element.
u32 lwr_lower_untyped_array_lit(LowerCtx *ctx, const AstExpr *e);
