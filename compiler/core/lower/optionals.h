// Optionals in memory: the {tag, payload} pair values travel as, built from an expression, and
// viewed from a stored optional (tag word, payload bytes inline from offset 8).
#pragma once

#include "lower/lower.h"

// Whether the expression is an optional of the kind's own depth, whose value is a pair to take
// as it is (a local, a global, a field, an element, a call, an unwrap of a deeper optional),
// rather than a payload to wrap.
bool lwr_expr_gives_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt);
// The pair of an expression for an optional of the kind: null an absent pair, an optional value
// as it is, anything else a present pair of the payload. Owned says whether the pair's payload
// is fresh (a copy was made, or the expression made it).
u32 lwr_lower_optional_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt, bool *owned);
// A pair sharing the payload of the stored optional at the address (no copy).
u32 lwr_emit_optional_view(LowerCtx *ctx, u32 addr, const VKind *opt, SrcPos pos);
// The pair of an expression that gives one, for an optional of the kind: one whose numeric
// payload is of another kind (?i8 where ?i32 is wanted, ?f32 for ?f64) is read by its own width
// and sign into a new pair of the wanted kind; any other as it is.
u32 lwr_lower_optional_as(LowerCtx *ctx, const AstExpr *e, const VKind *want);
// Whether an `or` block makes its own value: its operand is a place (not a fresh value nor an
// optional fallible) and its tail is a fresh value that owns memory or a part of one.
bool lwr_or_block_owns(LowerCtx *ctx, const AstExpr *e);
// Gives an optional local a box: a stored optional of its own that the local's TAC local points
// to from now on, so its address stays the same whatever is assigned to it.
void lwr_local_opt_box(LowerCtx *ctx, LocalEntry *l, SrcPos pos);
// The pair of an optional local (a view of its box when it has one).
u32 lwr_local_opt_pair(LowerCtx *ctx, const LocalEntry *l, SrcPos pos);
// Whether a pair's payload word holds the payload's address (a wide or optional payload).
bool lwr_payload_by_address(const VKind *payload);
// Moves a wide payload of a present pair into fresh storage of this point of the code, and
// points the pair at it.
void lwr_emit_optional_move_out(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos);

// Fallibles: a 16-byte {tag, payload} pair; tag 0 holds a value, the error tag an error (the
// payload word follows the optional pair's rule for the side the tag names).
// The kind of the value side (of the error side when asked); none for another type.
void lwr_fallible_part(VKind *out, LowerCtx *ctx, const TypeRef *fallible, bool error_side);
// Whether either side owns memory.
bool lwr_fallible_managed(LowerCtx *ctx, const TypeRef *fallible);
// Drops the payload of the side the tag names.
void lwr_emit_drop_fallible(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos);
// Drops the success value of the pair when it holds one; an error stays.
void lwr_emit_drop_fallible_ok(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos);
// Replaces the payload word of the side the tag names by a copy of its own.
void lwr_emit_copy_fallible_payload(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos);
// Moves a payload that lives in memory into fresh storage (out of a returning callee's frame).
void lwr_emit_fallible_move_out(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos);
