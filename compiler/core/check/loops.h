// The loop and match statements of the statement checker: what a `for` may iterate and the type
// its variable takes, the three modes of a `match` with their arms and bindings, and the
// exhaustiveness of a match over variants; and whether a loop's body can leave it with a break.
#pragma once

#include "check/check.h"

void check_for(TcContext *ctx, AstStmt *stmt);
void check_match(TcContext *ctx, AstStmt *stmt);
// The loop variable's type for an iterable of this type; flag, when given, is set when the type
// is iterated through a `next` method.
RType for_var_type_ex(TcContext *ctx, const RType &iterable, u8 *flag);
// The type of what a `for` iterates: a range stands alone only here.
RType check_loop_iterable(TcContext *ctx, AstExpr *iterable);
// Duplicate and unknown variants of a match over variants, and the variants no arm handles.
void check_match_exhaustive(TcContext *ctx, AstStmt *stmt, const RType &value);
// A break that leaves the loop whose body this is can be reached.
bool stmt_breaks_out(const AstStmt *body);
