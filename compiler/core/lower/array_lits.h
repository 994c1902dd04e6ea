// Array literals in memory: stored element by element into existing storage, or materialised
// in a fresh stack slot; the byte width of a value slot by kind.
#pragma once

#include "lower/lower.h"

// Stores the literal's elements at addr; count < 0 means unknown (the literal's own count).
// Elements past count are not stored; the caller zeroes storage that may be left short.
void lwr_store_array_lit(LowerCtx *ctx, u32 addr, const TypeRef *elem_type, i64 count, const AstExpr *lit, SrcPos pos);
// The address of a zeroed stack slot of the array type holding the literal.
u32 array_lit_value(LowerCtx *ctx, const TypeRef *array_type, const VKind *kind, const AstExpr *lit, SrcPos pos);
