// The expression kinds whose rules this build does not have yet. Each says
// "<kind> is not checked in this build yet" once per node and gives the poison type; the
// node's operands are left alone, so one such node yields one report.
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/report.h"

// Answers most of the rule functions declared in expr_kinds.h by handing the node, with a phrase
// naming its kind, to tc_not_checked_node. report_undefined_name gives a complete error of its
// own, and check_array_lit_elems reports only where an array or slice is expected.
RType check_call(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "a call"); }

RType check_async_call(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "an async call"); }

RType check_index(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "indexing"); }

RType check_field(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "a member access"); }

RType check_cast(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "a cast"); }

RType check_is(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "an 'is' test"); }

RType check_struct_lit(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "a struct literal"); }

RType check_unwrap(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "an unwrap (x!)"); }

RType check_pipe(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "a pipe"); }

RType check_or_return(TcContext *ctx, AstExpr *e) { return tc_not_checked_node(ctx, e, "an 'or return'"); }

RType check_or_block(TcContext *ctx, AstExpr *e) {
    // The mark belongs to this node alone. Left set, it would still be there for the next 'or'
    // block checked, which may be only part of its statement.
    ctx->expr_stmt = 0;
    return tc_not_checked_node(ctx, e, "an 'or' block");
}

void report_undefined_name(TcContext *ctx, SrcPos pos, const char *name, u32 len) {
    tc_errorf(ctx, pos, "unknown name '%.*s'", int(len), name);
}

void check_array_lit_elems(TcContext *ctx, const RType &expected, AstExpr *e) {
    // An empty literal has no elements to check, so it passes without a report.
    if (!e || e->kind != EXPR_ARRAY_LIT || !e->array_lit.elems || !e->array_lit.elem_count) return;
    const RType *t = &expected;
    // One fallible and then one optional are taken off, in that order: for an optional slice that
    // may fail, t ends at the slice. Any other expected type returns without a report here.
    if (t->kind == RT_FALLIBLE && t->inner) t = t->inner;
    if (t->kind == RT_OPTIONAL && t->inner) t = t->inner;
    if ((t->kind != RT_SLICE && t->kind != RT_ARRAY) || !t->inner) return;
    // A later visit of the same literal marks the error again without a second message.
    if (tc_first_report(ctx, e)) tc_error(ctx, e->pos, "array literal elements are not checked in this build yet");
    else tc_mark_error(ctx);
}

u32 open_component_member(TcContext *ctx, AstExpr *object, const RType &, const char *, u32, const AstDispatch **out_dispatch,
                          const TypeRef **out_type) {
    *out_dispatch = nullptr;
    *out_type = nullptr;
    // Both outputs are nulled above, so the answer 0 leaves no stale pointer with the caller.
    if (object) tc_not_checked_node(ctx, object, "the members of an open component");
    return 0;
}
