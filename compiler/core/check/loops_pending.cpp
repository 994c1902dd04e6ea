// The loop and match rules this build does not have yet: each such statement says so, once,
// and a loop's body counts as one that may break.
#include "check/loops.h"
#include "check/report.h"
#include "check/stmt.h"

namespace {

void not_checked(TcContext *ctx, const AstStmt *s, const char *what) {
    if (tc_first_report(ctx, s)) tc_errorf(ctx, s->pos, "%s is not checked in this build yet", what);
    else tc_mark_error(ctx);
}

}  // namespace

void check_for(TcContext *ctx, AstStmt *s) { not_checked(ctx, s, "a for loop"); }

void check_match(TcContext *ctx, AstStmt *s) { not_checked(ctx, s, "a match"); }

bool stmt_breaks_out(const AstStmt *body) {
    // Any break counts, nested loops included; so does a walk the heap could not finish.
    return !each_nested_stmt(body, [](const AstStmt *s) { return s->kind != STMT_BREAK; });
}
