// Expression lowering: the one entry that turns a checked expression into TAC in the current
// block and answers the register of its value (scalars by value, memory values by address),
// the coercion to a wanted kind, and conditions lowered straight into branches.
#pragma once

#include "lower/lower.h"

// kTacNoReg for a null expression; may leave another block current.
u32 lwr_lower_expr(LowerCtx *ctx, const AstExpr *e);
// The value converted to the wanted RTypeKind.
u32 lwr_lower_expr_coerced(LowerCtx *ctx, const AstExpr *e, u32 want);
// The view a slice place of the type takes of the value: an array literal laid out by the
// slice's element type (the literal alone has none), anything else as coerced to a slice.
u32 lwr_lower_slice_value(LowerCtx *ctx, const AstExpr *e, const TypeRef *slice_type);
// The byte view {text, length} of a string value.
u32 lwr_emit_string_bytes(LowerCtx *ctx, u32 s, SrcPos pos);
// The value of module variable g (a row of the globals table, this module's or another's).
u32 lwr_lower_global_read(LowerCtx *ctx, i32 g, SrcPos pos);
u32 float_reg_as_bits(LowerCtx *ctx, u32 reg, SrcPos pos);
// The constant an integer literal becomes in a narrow wanted kind: its low 32 bits, sign- or
// zero-extended from the kind's width.
i64 lwr_narrow_literal(i64 value, u32 want);

// 1 always true, 0 always false, -1 not known at compile time.
i32 lwr_static_cond(LowerCtx *ctx, const AstExpr *e);
bool static_scalar(LowerCtx *ctx, const AstExpr *e, u32 depth, i64 *out);
// Branches to if_true or if_false; flush_mark kTacNoReg drops no temporaries.
void lower_cond_to(LowerCtx *ctx, const AstExpr *e, u32 if_true, u32 if_false, u32 flush_mark);
void lwr_lower_cond(LowerCtx *ctx, const AstExpr *e, u32 if_true, u32 if_false);
void lwr_lower_cond_flushed(LowerCtx *ctx, const AstExpr *e, u32 if_true, u32 if_false);
