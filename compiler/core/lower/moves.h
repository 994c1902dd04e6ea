// Moves of locals that own memory: whether a use may take the local's value instead of a copy.
#pragma once

#include "lower/lower.h"

// Whether the local the identifier x names may be moved at the use (the initialiser of the
// current let or var, the operand of its return, or the source of its plain assignment). When
// it may, the local's drop is marked moved, or its refill flag set (the next statement fills it).
bool lwr_try_move_local(LowerCtx *ctx, const AstExpr *use, const AstExpr *x);
// Whether the expression names the name, or holds a construct that may keep a view of it.
bool lwr_expr_mentions(LowerCtx *ctx, const AstExpr *e, const char *name, u32 len);
// Whether the expression reads a member of that name of any object (x.name), or holds a
// construct that may keep a view of one.
bool lwr_expr_mentions_member(LowerCtx *ctx, const AstExpr *e, const char *name, u32 len);
// Adds the statement list's mentions of the name; aliasing is set by a mention that may keep a
// view of it.
void lwr_scan_stmt(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len, u32 *mentions, bool *aliasing);
