// Taking a value out of an optional, a fallible or a nullable pointer: x!, x or return, x or { }
// and what remains of a pipe the front end could not turn into a call.
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/mismatch.h"
#include "check/names.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/stmt.h"
#include "check/variants.h"
#include "front/ast_make.h"

namespace {

// One byte stays spare: 256 is the size of the buffer `check_or_return` passes to `lift_target`,
// and a plain name of 256 bytes or more is turned down there before it is copied.
constexpr u32 kQualified = 256;  // a qualified name M.U fits in 255 bytes

bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

// The value an `or` form gives for an operand of type v.
RType value_of(const RType &v) {
    // An optional or fallible that carries no payload type falls through to the last line and
    // comes back unchanged. `check_or_return` tests `inner` in the same way before it trusts the
    // result.
    if ((v.kind == RT_OPTIONAL || v.kind == RT_FALLIBLE) && v.inner) return *v.inner;
    if (v.kind == RT_PTR) {
        // Only the copy loses its optional mark; the pointee and the other flags stay.
        // `check_unwrap` goes one step further and also sets `non_null`.
        RType p = v;
        p.optional = 0;
        return p;
    }
    return v;
}

// A local or global takes precedence over a union of the same name, so `or return U.X` with a
// variable U is an ordinary field read and not a lift.
bool names_binding(TcContext *ctx, const AstExpr *x) {
    return find_local(ctx, x->ident.name, x->ident.name_len) || find_global(ctx, x->ident.name, x->ident.name_len);
}

// x or return U.X (or M.U.X) lifting the error into a variant with fields, U a tagged union and
// not a binding: the union's name into buf and the variant's index (-1 for none); false for an
// ordinary return value.
bool lift_target(TcContext *ctx, const AstExpr *value, char *buf, u32 *len, i32 *tagged, i32 *variant) {
    // The shape decides first. `Fail.Io` has the identifier Fail as its object and gives the name
    // "Fail" with length 4; `M.Fail.Io` has the field access `M.Fail` as its object and gives the
    // joined name. The outputs may be partly written when the answer is false, so a caller reads
    // them only after true.
    if (!value || value->kind != EXPR_FIELD || !value->field.object) return false;
    const AstExpr *u = value->field.object;
    if (is_ident(u)) {
        if (names_binding(ctx, u) || u->ident.name_len >= kQualified) return false;
        std::memcpy(buf, u->ident.name, u->ident.name_len);
        *len = u->ident.name_len;
    } else if (u->kind == EXPR_FIELD && is_ident(u->field.object)) {
        const AstExpr *m = u->field.object;
        // Only the leading name is looked up as a binding: if M is a variable, `M.U.X` reads
        // fields of its value and names no union.
        if (find_local(ctx, m->ident.name, m->ident.name_len) || find_global(ctx, m->ident.name, m->ident.name_len)) return false;
        if (!join_dotted(buf, kQualified, m->ident.name, m->ident.name_len, u->field.name, u->field.name_len, len)) return false;
    } else {
        return false;
    }
    *tagged = find_tagged(ctx, buf, *len);
    if (*tagged < 0) return false;
    const TcTaggedEntry &te = ctx->taggeds[*tagged];
    *variant = -1;
    // A matching variant without fields makes this an ordinary return value, as there is nothing
    // to lift the error into. A name that matches no variant still ends in true with -1, which
    // leaves the unknown variant to `check_or_lift`.
    for (u32 i = 0; i < te.variant_count; i++) {
        if (!same_text(te.variants[i].name, te.variants[i].name_len, value->field.name, value->field.name_len)) continue;
        if (!te.variants[i].fields || !te.variants[i].field_count) return false;
        *variant = i32(i);
    }
    return true;
}

// The last statement of a block's list, or null.
AstStmt *last_stmt(AstStmt *list) {
    AstStmt *s = list;
    while (s && s->next) s = s->next;
    return s;
}

// The last expression of an `or` block against the value it stands in for.
void tail_value_fits(TcContext *ctx, const AstExpr *value, const RType &t, const RType &r) {
    // Void is tested before assignability so that the message can say the expression has no value.
    // A poisoned type stays silent, and a narrowing that was reported ends the check before the
    // general mismatch message is added.
    if (t.kind == RT_VOID) {
        tc_error(ctx, value->pos, "this `or { }` block stands in for a value, but its last expression has none");
        return;
    }
    if (t.kind == RT_ERROR || value_assignable(ctx->module, r, t, value) ||
        tc_report_narrowing(ctx, value->pos, "the value of this `or { }` block", r, t, value))
        return;
    tc_errorf(ctx, value->pos, "the value of this `or { }` block does not match the type it stands in for ('%s')",
              rtype_name(ctx, r));
}

// Takes the block apart instead of handing it to `check_stmt`, because the last expression must be
// checked inside the block's scope, where its locals are visible, and its type is then needed
// here. The caller has already made sure that the block is a STMT_BLOCK and that r is neither void
// nor poisoned.
void check_block_value(TcContext *ctx, AstExpr *e, const RType &r) {
    AstStmt *block = e->or_block.block;
    AstStmt *list = block->block.stmts;
    AstStmt *last = last_stmt(list);
    bool tail = e->or_block.has_tail && last && last->kind == STMT_EXPR && last->expr.expr;
    u32 opened = tc_scope_open(ctx);
    // The tail is left out here and checked once below as an expression. In `{ log(); 0 }` the
    // call goes through `check_stmt` and the 0 is compared with r.
    for (AstStmt *s = list; s; s = s->next)
        if (!(tail && s == last)) check_stmt(ctx, s);
    if (tail) {
        AstExpr *value = last->expr.expr;
        RType t = check_expr(ctx, value);
        // A tail that leaves the block, such as `@trap`, never delivers a value, so its type is
        // not compared with r.
        if (!stmt_diverges(last)) tail_value_fits(ctx, value, t, r);
    } else if (!last || !stmt_diverges(last)) {
        // The first message points at the last statement, where dropping the ';' is enough. The
        // second covers an empty block or one that ends in another kind of statement, and points
        // at the block.
        if (last && last->kind == STMT_EXPR && last->expr.expr)
            tc_error(ctx, last->pos,
                     "this `or { }` block has no value: a trailing ';' makes it void. Drop the ';' to make the last "
                     "expression the block's value (`or { 0 }`), or end the block with `return`, `break`, `continue`, "
                     "`@trap` or `@compile_error`");
        else
            tc_error(ctx, block->pos,
                     "this `or { }` block has no value: end it with an expression without ';' (`or { 0 }`), or with "
                     "`return`, `break`, `continue`, `@trap` or `@compile_error`");
    }
    tc_scope_close(ctx, opened);
}

}  // namespace

// Types `x!` and records in the tree which of the three forms was unwrapped. An operand that
// cannot be unwrapped keeps its own type as the result, and a poisoned one passes through without
// a second error.
RType check_unwrap(TcContext *ctx, AstExpr *e) {
    RType v = check_expr(ctx, e->unwrap.operand);
    RType r;
    u8 form;
    if (v.kind == RT_OPTIONAL && v.inner) {
        r = *v.inner;
        form = UNWRAP_OPTIONAL;
    } else if (v.kind == RT_FALLIBLE && v.inner) {
        r = *v.inner;
        form = UNWRAP_FALLIBLE;
    } else if (v.kind == RT_PTR) {
        // Every pointer is accepted, also one that is not marked optional. The result is the same
        // pointer type, now known not to be null.
        r = v;
        r.non_null = 1;
        r.optional = 0;
        form = UNWRAP_POINTER;
    } else {
        if (v.kind != RT_ERROR) tc_error(ctx, e->pos, "cannot unwrap non-optional type");
        return v;
    }
    e->unwrap.unwrap_form = form;
    // A void payload, as a fallible without a value has, a poisoned type and a vector get no
    // written type. `unwrapped_type` is then null while `unwrap_form` is still set, so a reader of
    // the node has to allow for that pair.
    bool written = r.kind != RT_VOID && r.kind != RT_ERROR && r.kind != RT_VEC;
    e->unwrap.unwrapped_type = written ? type_ref_of(ctx, r, e->pos) : nullptr;
    return r;
}

RType check_or_return(TcContext *ctx, AstExpr *e) {
    // The error does not end the check: the operand and the return value are still looked at, so
    // their own mistakes show up in the same run.
    if (ctx->defer_depth)
        tc_errorf(ctx, e->pos,
                  "no 'or return' in %s: it runs as its scope exits and cannot leave the function itself (handle the "
                  "error with 'or { }')",
                  ctx->in_errdefer ? "an errdefer" : "a defer");
    AstExpr *value = e->or_return.return_val;
    char name[kQualified];
    u32 len = 0;
    i32 tagged = -1, variant = -1;
    if (lift_target(ctx, value, name, &len, &tagged, &variant)) {
        // The union's name goes into the literal the lift builds.
        const char *text = ast_text_copy(ctx->arena, name, len);
        // `name` is a buffer of this call, while the literal stays in the tree, hence the arena
        // copy.
        if (!text) {
            tc_error(ctx, e->pos, vesk_arena_oom_message());
            return rtype_poison();
        }
        // The operand has not been checked at this point; the lift takes over the whole
        // expression.
        return check_or_lift(ctx, e, tagged, variant, text, len);
    }
    RType v = check_expr(ctx, e->or_return.expr);
    // `x or return err` written as if the error had a name here: it has one only in an
    // `or { }` block, and a bare `or return` passes it on.
    if (value && value->kind == EXPR_IDENT && text_is(value->ident.name, value->ident.name_len, "err") &&
        probe_type(ctx, value).kind == RT_ERROR) {
        // A variable that really is called err probes to its own type and is checked as an
        // ordinary return value in the next branch.
        tc_error(ctx, value->pos,
                 "'err' is not defined here: a bare 'or return' passes the error on (x or return;); 'err' names "
                 "the error only inside an 'or { }' block");
    } else if (value) {
        // A temporary return statement puts the value through the same rules as a written `return
        // value;`. It is never linked into the tree; only the value expression belongs there.
        AstStmt ret{};
        ret.kind = STMT_RETURN;
        ret.pos = value->pos;
        ret.return_.value = value;
        i32 depth = ctx->defer_depth;
        // Leaving from a defer was already reported at the top, so the return is checked as if
        // outside one. The depth must be put back, since the rest of the defer's body is checked
        // with it.
        ctx->defer_depth = 0;
        check_stmt(ctx, &ret);
        ctx->defer_depth = depth;
    } else if (v.kind == RT_FALLIBLE && v.err && ctx->result.kind != RT_ERROR) {
        const RType &res = ctx->result;
        const char *en = rtype_name(ctx, *v.err);
        // A bare `or return` needs a function that returns errors, and then the same error type.
        // With an operand failing with IoFail in a function returning `i32 or NetFail`, the first
        // test passes and the second reports, suggesting `or return NetFail.X;`. A poisoned error
        // type on either side is let through quietly.
        if (res.kind != RT_FALLIBLE || !res.err) {
            tc_errorf(ctx, e->pos,
                      "'or return' passes on a '%s' error, but this function returns '%s', not errors: handle it with `or { "
                      "... }`, or declare the function '-> T or %s'",
                      en, rtype_name(ctx, res), en);
        } else if (v.err->kind != RT_ERROR && res.err->kind != RT_ERROR && !types_equal(*v.err, *res.err)) {
            const char *fe = rtype_name(ctx, *res.err);
            tc_errorf(ctx, e->pos,
                      "'or return' passes on a '%s' error, but this function returns '%s' errors: map it (`or return %s.X;` "
                      "or `or { return ...; }`)",
                      en, fe, fe);
        }
    } else if ((v.kind == RT_OPTIONAL || v.kind == RT_PTR) && !bare_or_return_on_null_ok(ctx->result)) {
        tc_errorf(ctx, e->pos,
                  "'or return' on a null '%s' has no value to return: this function returns '%s'; write `or return "
                  "<value>` or handle it with `or { ... }`",
                  rtype_name(ctx, v), rtype_name(ctx, ctx->result));
    }
    // The payload type is the result even after an error above, so the surrounding expression is
    // still checked against the type it would have had.
    if (((v.kind == RT_OPTIONAL || v.kind == RT_FALLIBLE) && v.inner) || v.kind == RT_PTR) {
        RType r = value_of(v);
        note_or_value(ctx, e, r);
        return r;
    }
    if (v.kind != RT_ERROR) tc_error(ctx, e->pos, "cannot use 'or' on non-optional, non-fallible type");
    return v;
}

RType check_or_block(TcContext *ctx, AstExpr *e) {
    // Read and cleared before the operand is checked, because the flag speaks of this expression
    // alone and not of those nested in it. It decides below whether the block has to yield a
    // value.
    u8 whole_statement = ctx->expr_stmt;
    ctx->expr_stmt = 0;
    RType v = check_expr(ctx, e->or_block.expr);
    if (v.kind != RT_PTR && v.kind != RT_OPTIONAL && v.kind != RT_FALLIBLE && v.kind != RT_ERROR)
        tc_error(ctx, e->pos, "cannot use 'or' on non-optional, non-fallible type");
    // Marks the scope before `err` is added. Cutting back to this count after the block keeps the
    // name out of the code that follows; an optional or a pointer adds no such row.
    u32 rows = ctx->scope_count;
    if (v.kind == RT_FALLIBLE && v.err) {
        TcScopeRow err{};
        err.name = "err";
        err.name_len = 3;
        err.type = *v.err;
        err.declared = 1;
        err.decl_pos = e->pos;
        tc_scope_push(ctx, err);
    }
    RType r = value_of(v);
    AstStmt *block = e->or_block.block;
    // Nothing needs a value when the payload is void, when its type is poisoned or when the `or`
    // is a whole statement, so the block is then checked as plain statements.
    if (!block || block->kind != STMT_BLOCK || r.kind == RT_VOID || r.kind == RT_ERROR || whole_statement)
        check_stmt(ctx, block);
    else
        check_block_value(ctx, e, r);
    tc_scope_cut(ctx, rows);
    note_or_value(ctx, e, r);
    return r;
}

// Reaching this point is always an error. The left side is checked for its own mistakes, the right
// side is not, and the poisoned result keeps enclosing checks that skip RT_ERROR quiet.
RType check_pipe(TcContext *ctx, AstExpr *e) {
    check_expr(ctx, e->pipe.left);
    tc_error(ctx, e->pos,
             e->pipe.fan ? "@fan is only valid inside a thread's fn: it blocks until every piece is done, which would stop "
                           "an event loop"
                         : "the right side of '|>' is a function or a call: `a |> f(b)` is `f(a, b)`");
    return rtype_poison();
}
