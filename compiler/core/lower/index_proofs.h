// For-loop index proofs: the facts a counting loop registers for its body (an index proven in
// bounds for a collection, a variable's known range) and the predicate of pure places.
#pragma once

#include "lower/lower.h"

// True when a proven pair was pushed; the caller pops it after the body.
bool lwr_for_proves_index(LowerCtx *ctx, const AstStmt *s);
// True when a ranged variable was pushed; the caller pops it after the body.
bool lwr_for_ranges_var(LowerCtx *ctx, const AstStmt *s);
bool const_int_of(LowerCtx *ctx, const AstExpr *e, i64 *out);
// Whether the function being lowered may write the named local through a pointer: the name is
// taken by `&` or is the object of a method call somewhere in its body (or the body holds a
// form the walk does not read).
bool lwr_local_may_alias(LowerCtx *ctx, const char *name, u32 len);
// Built only from identifiers, dereferences, field accesses, unwraps and indexes by an integer
// literal or a pure place.
bool for_pure_place(const AstExpr *e);
