// The loop and match statements of the statement checker, and whether a loop's body can leave
// it with a break.
#pragma once

#include "check/check.h"

void check_for(TcContext *ctx, AstStmt *stmt);
void check_match(TcContext *ctx, AstStmt *stmt);
// A break that leaves the loop whose body this is can be reached.
bool stmt_breaks_out(const AstStmt *body);
