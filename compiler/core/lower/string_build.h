// String building: a concatenation or interpolation tree flattened into pieces and lowered as
// one `string_build` (or a few, when code between pieces could change a piece already read),
// constant text merged at compile time; and the text of interpolated values.
#pragma once

#include "lower/lower.h"

// A new string from a string `+` tree or an interpolation; constant-only trees build nothing.
u32 lower_string_build(LowerCtx *ctx, const AstExpr *e);
// Whether e is a string `+` chain whose leftmost operand is the local itself.
bool lwr_string_appends_to(LowerCtx *ctx, const AstExpr *e, const LocalEntry *local);
// Appends the pieces after the leftmost operand of such a chain to the string whose record
// is at reg.
u32 lwr_string_append_build(LowerCtx *ctx, u32 reg, const AstExpr *e, SrcPos pos);
// The address of a new borrowed record {pointer, length, capacity 0}.
u32 borrowed_string_desc(LowerCtx *ctx, u32 ptr, u32 len, SrcPos pos);
// The borrowed record of the byte view at the address.
u32 lwr_view_as_string_desc(LowerCtx *ctx, u32 view, SrcPos pos);
// Whether e is a view of bytes (a slice of i8 or u8) rather than a string.
bool lwr_expr_is_byte_view(LowerCtx *ctx, const AstExpr *e);

// An interpolated value as a string record, by the checker's kind code (AstPartKind).
u32 lower_interp_value(LowerCtx *ctx, const AstExpr *e, u32 kind, SrcPos pos);
// The text of an enum value through its "__desc" or "__name" function; kTacNoReg without one.
u32 interp_enum_text(LowerCtx *ctx, const AstExpr *e, SrcPos pos);
