// Index bound proofs: the loop facts, static lengths and the decision that leaves a check out.
#pragma once

#include "lower/lower.h"

bool lwr_index_proven(LowerCtx *ctx, const AstExpr *array, const AstExpr *index);
bool ranged_var(LowerCtx *ctx, const AstExpr *e, i64 *low, i64 *high);
bool lwr_index_in_range(LowerCtx *ctx, const AstExpr *index, i64 length);
i64 index_static_len(LowerCtx *ctx, const AstExpr *e, u8 *dynamic);
u32 lwr_index_len(LowerCtx *ctx, const AstExpr *indexed, u32 value, SrcPos pos);
void lwr_check_index(LowerCtx *ctx, const AstExpr *indexed, u32 value, const AstExpr *index, u32 index_reg, SrcPos pos);
i64 const_array_len(LowerCtx *ctx, const char *name, u32 len);
i64 const_array_lit_len(LowerCtx *ctx, const char *name, u32 len);
// Drops every proven pair and range that names the variable: after a write, a shadowing
// declaration or an address-of of it, the loop fact no longer holds.
void lwr_forget_index_facts(LowerCtx *ctx, const char *name, u32 len);
