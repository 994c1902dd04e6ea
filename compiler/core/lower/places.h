// Places: storing a value into memory that holds nothing yet (initialisation) or a value
// (assignment), with the ownership rules of managed values, and whether an expression yields
// a fresh value its place may own.
#pragma once

#include "lower/lower.h"

// Stores the value at base + offset; a managed value that is not owned is deep-copied in.
void lwr_emit_init_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, const VKind *k, bool owned, SrcPos pos);
// The same into a place that holds a value: the new value is copied (unless owned) before the
// old one is dropped, so assigning a place to itself keeps it valid.
void lwr_emit_assign_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, const VKind *k, bool owned, SrcPos pos);
// A {tag, payload} pair stored as a stored optional (tag word, payload bytes from offset 8).
void lwr_store_optional_pair(LowerCtx *ctx, u32 dst, u32 pair, const VKind *opt, bool owned, SrcPos pos);
// Whether the expression yields a fresh value that nobody else refers to.
bool lwr_expr_is_owned_temp(LowerCtx *ctx, const AstExpr *e);
