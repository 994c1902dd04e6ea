// The thread and event rules this build does not have yet. While thread functions wait at their
// own gate, only event bindings reach these; each says so once at its construct.
#include "check/expr.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/threads.h"

void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *, u32) {
    // A mutable variable is refused only inside a thread's fn; what the other functions use
    // matters to the thread-reach rules alone, which say themselves that they are not checked.
    if (!global->mutable_ || !ctx->thread || !ctx->diag) return;
    if (tc_first_report(ctx, global))
        tc_error(ctx, pos, "a module variable's use by a thread is not checked in this build yet");
    else
        tc_mark_error(ctx);
}

RType check_fire(TcContext *ctx, AstExpr *call) {
    tc_not_checked_node(ctx, call, "a fire in a thread's fn");
    return rtype_of(RT_VOID);
}

bool check_thread_direction(TcContext *, AstExpr *) {
    // A thread's fn reaches no call while threads stop at their gate, so no call is refused.
    return false;
}

void check_event_binding(TcContext *ctx, const AstEvent *, AstExpr *value, SrcPos pos, AstComponent *) {
    if (value) tc_not_checked_node(ctx, value, "an event binding");
    else tc_error(ctx, pos, "an event binding is not checked in this build yet");
}
