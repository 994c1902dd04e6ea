// Array literals in memory: stored element by element into existing storage, or materialised
// in a fresh stack slot; the byte width of a value slot by kind.
#pragma once

#include "lower/lower.h"

// Stores the literal's elements at addr; count < 0 means unknown (the literal's own count).
// Elements past count are not stored; the caller zeroes storage that may be left short.
void lwr_store_array_lit(LowerCtx *ctx, u32 addr, const TypeRef *elem_type, i64 count, const AstExpr *lit, SrcPos pos);
// The address of a zeroed stack slot of the array type holding the literal.
u32 array_lit_value(LowerCtx *ctx, const TypeRef *array_type, const VKind *kind, const AstExpr *lit, SrcPos pos);
// A fresh zeroed stack array of the kind holding the literal, element by element in the
// element kind's own size (nested literals by the group of flat elements each one holds).
u32 lwr_lower_array_lit_as(LowerCtx *ctx, const AstExpr *lit, const VKind *array);
// An array literal of strings, laid-out aggregates or optionals with a payload through
// lwr_lower_array_lit_as; anything else as plain lowering gives it.
u32 lwr_lower_expr_as(LowerCtx *ctx, const AstExpr *e, const VKind *k);
// The value an optional's payload of the kind is built from: any array literal of a positive
// count laid out by the kind, scalars and slices coerced to it, the rest as lwr_lower_expr_as.
u32 lwr_lower_payload_as(LowerCtx *ctx, const AstExpr *e, const VKind *k);
