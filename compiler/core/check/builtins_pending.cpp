// Builtin calls, whose rules this build does not have yet: each says so once and gives the
// poison type.
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/report.h"

RType check_builtin(TcContext *ctx, AstExpr *e) {
    const char *what = tc_fmt(ctx, "@%.*s", int(e->builtin.name_len), e->builtin.name);
    return tc_not_checked_node(ctx, e, what ? what : "a builtin call");
}
