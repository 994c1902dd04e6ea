/*
 * Checks a function's statements in source order, reporting what breaks the rules and writing
 * inferred types back into the tree. check_stmt picks a handler by kind, and the handlers for
 * branches, loops and defers come back through check_body or check_stmt, so recursion follows the
 * nesting of the source. What must hold across nested statements lives in the TcContext: the scope
 * rows, the narrowings and the defer counters, which a handler puts back after the body it changed
 * them for. A declaration checks its type and initializer first, then the shadowing rule, and
 * pushes its row last. An error seldom ends the work: the handler goes on, often with a poison
 * type that later tests let pass in silence.
 */
#include "check/stmt.h"

#include <cstdio>

#include "check/assign.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/function.h"
#include "check/loops.h"
#include "check/mismatch.h"
#include "check/operators.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/shapes.h"
#include "front/src_paths.h"

namespace {

bool is_array_lit(const AstExpr *e) { return e && e->kind == EXPR_ARRAY_LIT; }
// A literal without an element array counts as empty whatever its elem_count says, so loops up to
// this count can index elems freely.
u32 elem_count(const AstExpr *lit) { return lit->array_lit.elems ? lit->array_lit.elem_count : 0; }

// Looks through any run of minus signs, so that -1.5 and - -1.5 both lead to the literal 1.5. The
// result is null when a minus has no operand.
const AstExpr *strip_minus(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e;
}

// "'name'" with the name cut to 120 bytes, in the arena.
const char *subject_of(TcContext *ctx, const char *name, u32 len) {
    const char *s = tc_fmt(ctx, "'%.*s'", int(len > 120 ? 120 : len), name);
    return s ? s : "type error";
}

// A local's name is taken by a declared row still in scope.
void shadowing_rule(TcContext *ctx, const char *name, u32 len, SrcPos at) {
    // `_` never collides, so one scope may declare it many times.
    if (text_is(name, len, "_")) return;
    const TcScopeRow *earlier = find_declared_local(ctx, name, len);
    if (!earlier) return;
    const char *path = vesk_arena_pos_path(ctx->arena, earlier->decl_pos);
    tc_errorf(ctx, at,
              "`%.*s` is already defined at %s:%u: a local can't take the name of one still in scope; rename one of them",
              int(len), name, path ? path : "?", earlier->decl_pos.line);
}

// Has to come after shadowing_rule, which would otherwise run with the new row already among those
// it searches. Besides the scope row it records the local as a fact; comp may be null.
void push_local(TcContext *ctx, const AstStmt *s, const char *name, u32 len, const RType &type, u8 mutable_, u8 readonly,
                u8 reason, AstComponent *comp) {
    TcScopeRow row{};
    row.name = name;
    row.name_len = len;
    row.type = type;
    row.mutable_ = mutable_;
    row.readonly = readonly;
    row.readonly_reason = reason;
    row.declared = 1;
    row.decl_pos = s->pos;
    row.comp = comp;
    tc_scope_push(ctx, row);
    sym_value(ctx, FACT_LOCAL, name, len, s->pos, type, mutable_);
}

bool vec_type_node(const TypeRef *t) {
    return t && t->kind == TYPE_NAMED && vesk_vec_type_by_name(t->named.name, t->named.name_len, nullptr, nullptr);
}

// A vector's lanes given as an array literal: as many as the vector has, each an integer.
void vec_lanes(TcContext *ctx, const RType &vec, AstExpr *lit) {
    u32 n = elem_count(lit);
    // A wrong count does not end the check: three elements for a vector of four lanes give this
    // error, and each of the three is still tested for being an integer.
    if (n != vec.lanes) tc_errorf(ctx, lit->pos, "'%s' has %u lanes, the literal %u elements", rtype_name(ctx, vec), vec.lanes, n);
    for (u32 i = 0; i < n; i++) {
        RType t = probe_type(ctx, lit->array_lit.elems[i]);
        if (!rtype_kind_is_int(t.kind) && t.kind != RT_ERROR)
            tc_errorf(ctx, lit->array_lit.elems[i]->pos, "a lane of '%s' is an integer", rtype_name(ctx, vec));
    }
}

// The type an untyped local takes from its initializer.
RType inferred_local(TcContext *ctx, AstStmt *s, AstLetStmt &d) {
    // Checks the initializer itself, so check_let must not check it again, and fills d.type with
    // the inferred type where one can be spelled.
    AstExpr *init = d.init;
    if (!init) {
        tc_error(ctx, s->pos, "variable requires type annotation or initializer");
        return rtype_poison();
    }
    RType l = check_expr(ctx, init);
    if (l.kind == RT_VOID)
        tc_errorf(ctx, s->pos, "'%.*s' can't be bound to a 'void' result: void is not a value", int(d.name_len), d.name);
    // The local does not inherit that its initializer was known to be non-null.
    if (l.kind == RT_PTR) l.non_null = 0;
    if (!is_array_lit(init)) {
        if (l.kind != RT_VOID && l.kind != RT_ERROR) {
            if (TypeRef *t = type_ref_of(ctx, l, init->pos)) d.type = t;
        }
        return l;
    }
    init->array_lit.type = array_lit_type_ref(ctx, init);
    // Only an array whose element type is still open goes on; a poison type, or an array that
    // already has its element type, is the answer as it stands.
    if (l.kind != RT_ARRAY || l.inner) return l;
    // The local takes the type its literal's own type node spells ([3]i64 for [1, 2, 3]), so
    // that what is checked against it is what lowering builds; an empty literal spells none.
    if (!elem_count(init)) {
        tc_errorf(ctx, s->pos, "give '%.*s' a type: an empty array literal has no element type", int(d.name_len), d.name);
        return rtype_poison();
    }
    // The first element decides: [[1, 2], [3, 4]] gets an array of 2 as its element type.
    // check_array_lit_elems below then holds the literal's elements to it.
    RType e = lit_elem_type(ctx, init, nullptr);
    if (e.kind == RT_VOID || e.kind == RT_ERROR) return l;
    const RType *copy = rtype_copy(ctx, e);
    if (!copy) return l;
    l.inner = copy;
    check_array_lit_elems(ctx, l, init);
    return l;
}

void check_let(TcContext *ctx, AstStmt *s) {
    AstLetStmt &d = s->let;
    bool is_var = s->kind == STMT_VAR;
    // Taken before inferred_local can fill d.type, so that from here on `written` means a type the
    // source spells, not one the checker has added.
    TypeRef *written = d.type;
    if (ctx->unit && ctx->fn && ctx->fn->comptime && vec_type_node(written))
        tc_error(ctx, s->pos, "a vector lives in a local of runtime code, not in @vesk code");
    if (written && written->kind == TYPE_EVENT_TYPE)
        tc_error(ctx, s->pos, "a variable cannot hold an event: event(...) is a parameter type only");
    RType l{};
    bool resolved = false;
    if (written) {
        l = resolve_type_ref(ctx, written);
        resolved = true;
    }
    int n = int(d.name_len);
    // The stage is tested first, and the array rule only where shared memory is allowed at all, so
    // one declaration gets at most one of the two messages.
    if (is_var && written && d.shared) {
        if (!ctx->fn || ctx->fn->shader_stage != SHADER_COMPUTE)
            tc_errorf(ctx, s->pos, "'%.*s': shared memory is a compute stage's, declared in the stage function (a helper takes values)",
                      n, d.name);
        else if (l.kind != RT_ARRAY && l.kind != RT_ERROR)
            tc_errorf(ctx, s->pos, "'%.*s': shared memory is a fixed-size array (`shared %.*s: [256]%s;`)", n, d.name, n, d.name,
                      rtype_name(ctx, l));
    }
    if (is_var && d.uninitialized) {
        if (!written)
            tc_errorf(ctx, s->pos, "an @uninitialized var has its type written: `@uninitialized var %.*s: T;`", n, d.name);
        else if (l.kind != RT_ERROR && !plain_data(ctx, l, 0))
            tc_errorf(ctx, s->pos,
                      "'%.*s' can't be @uninitialized: a %s holds values that must start empty (a string, a slice, an "
                      "optional, a tagged union); only numbers, bools, pointers, enums and arrays and structs of them "
                      "start uninitialized",
                      n, d.name, rtype_name(ctx, l));
    }
    if (resolved) {
        if (l.kind == RT_VOID) tc_errorf(ctx, s->pos, "'%.*s' can't have type 'void': void is not a value", n, d.name);
    } else {
        l = inferred_local(ctx, s, d);
    }
    // A vector by itself passes; what is refused is one held in another type, such as an array or
    // an optional of vectors.
    if (l.kind != RT_VEC && type_holds_vec(l))
        tc_errorf(ctx, s->pos, "a vector lives in a local: '%s' cannot be %s", rtype_name(ctx, l),
                  "a local's array, slice or optional");
    if (l.kind == RT_VEC && is_array_lit(d.init)) vec_lanes(ctx, l, d.init);
    // Only for a written type: without one, inferred_local has already checked the initializer.
    if (resolved && d.init) {
        RType v = check_expr(ctx, d.init);
        check_init_value(ctx, s->pos, subject_of(ctx, d.name, d.name_len), l, v, d.init);
    }
    shadowing_rule(ctx, d.name, d.name_len, s->pos);
    // The component comes from the written type if there is one, else from the initializer, and
    // failing both from the local's type.
    AstComponent *comp = written ? component_of_type_ref(ctx, written) : expr_instance_component(ctx, d.init);
    if (!comp) comp = type_instance_component(ctx, l);
    // A var may have taken its type from a read-only array, as a const local is; its own elements
    // can be written, so the flag is dropped. A let keeps it.
    if (is_var && l.kind == RT_ARRAY) l.read_only = 0;
    push_local(ctx, s, d.name, d.name_len, l, is_var, !is_var, READONLY_LET, comp);
}

void check_const_stmt(TcContext *ctx, AstStmt *s) {
    AstLetStmt &d = s->const_;
    // Stays poison when the const has neither a type nor an initializer, so the name is still
    // bound and its later uses are checked against poison.
    RType l = rtype_poison();
    if (d.type) {
        l = resolve_type_ref(ctx, d.type);
        if (d.init) {
            RType v = check_expr(ctx, d.init);
            check_init_value(ctx, s->pos, subject_of(ctx, d.name, d.name_len), l, v, d.init);
        }
    } else if (d.init) {
        RType v = check_expr(ctx, d.init);
        l = v;
        // The initializer is checked once: the inferred array type is then compared with the
        // type it had.
        if (is_array_lit(d.init) && v.kind != RT_ERROR) {
            // d.type is null here and may be filled by this call; only then is there a type to
            // compare the initializer with.
            l = infer_const_array(ctx, s->pos, d.name, d.name_len, d.init, &d.type, v);
            if (d.type) check_init_value(ctx, s->pos, subject_of(ctx, d.name, d.name_len), l, v, d.init);
        }
    }
    shadowing_rule(ctx, d.name, d.name_len, s->pos);
    // Marks the array type itself, besides the row's readonly flag, so the type carries the rule
    // to whatever takes it from this name.
    if (l.kind == RT_ARRAY) l.read_only = 1;
    push_local(ctx, s, d.name, d.name_len, l, 0, 1, READONLY_CONST, nullptr);
}

// The place a float literal returned from this function goes, or null.
const RType *float_return_place(const RType &result) {
    // Looks through a fallible, then one optional inside it, or through one optional alone. A
    // fallible optional f32 gives f32; an optional of an optional gives null, as does any place
    // that is not a float.
    const RType *p = &result;
    if (p->kind == RT_FALLIBLE) {
        if (!p->inner || !p->err) return nullptr;
        p = p->inner;
        if (p->kind == RT_OPTIONAL && p->inner) p = p->inner;
    } else if (p->kind == RT_OPTIONAL) {
        if (!p->inner) return nullptr;
        p = p->inner;
    }
    return rtype_kind_is_float(p->kind) ? p : nullptr;
}

void check_return(TcContext *ctx, AstStmt *s) {
    // Reported without leaving: the returned value is still checked, so errors inside it show up
    // too.
    if (ctx->defer_depth)
        tc_errorf(ctx, s->pos, "no 'return' in %s: it runs as its scope exits and cannot leave the function itself",
                  ctx->in_errdefer ? "an errdefer" : "a defer");
    const RType &r = ctx->result;
    AstExpr *value = s->return_.value;
    if (!value) {
        // A bare return suits a void result or a fallible one whose payload is void; a poison
        // result passes in silence.
        bool void_ok = r.kind == RT_VOID || r.kind == RT_ERROR ||
                       (r.kind == RT_FALLIBLE && r.inner && r.inner->kind == RT_VOID);
        if (!void_ok) tc_error(ctx, s->pos, "non-void function must return a value");
        return;
    }
    RType v = check_expr(ctx, value);
    const AstExpr *lit = strip_minus(value);
    // A float literal has type f64, yet it may be returned where a narrower float is expected:
    // `return -1.5` with an optional f32 result skips the assignability test. An f64 variable gets
    // no such pass.
    bool float_ok = v.kind == RT_F64 && lit && lit->kind == EXPR_FLOAT && float_return_place(r);
    // An integer constant must fit the result: value_assignable holds it to the result's width.
    if (!float_ok && !value_assignable(ctx->module, r, v, value)) {
        // The most specific explanation comes first, and each helper answers whether it has
        // reported, so a bad value gets one message. The plain mismatch is the last resort.
        if (tc_report_nullable(ctx, s->pos, r, v, value)) return;
        if (tc_report_narrowing(ctx, s->pos, "the return value", r, v, value)) return;
        tc_mismatch(ctx, s->pos, "return type mismatch", r, v);
        return;
    }
    check_array_lit_elems(ctx, r, value);
}

// A statement without its condition (only a broken tree has one) is reported at the statement.
void condition(TcContext *ctx, AstExpr *cond, SrcPos stmt_pos) {
    RType c = check_expr(ctx, cond);
    if (c.kind != RT_BOOL && c.kind != RT_ERROR) tc_error(ctx, cond ? cond->pos : stmt_pos, "condition must be bool");
}

// An `else if` is taken by another turn of the loop, not by recursion, so a long chain does not
// deepen the call stack.
void check_if(TcContext *ctx, AstStmt *s) {
    for (;;) {
        condition(ctx, s->if_.cond, s->pos);
        u32 narrowed = ctx->narrowing_count;
        push_is_narrowing(ctx, s->if_.cond);
        if (s->if_.then) check_body(ctx, s->if_.then);
        // What the condition narrowed holds in the then branch only; it is dropped before the else
        // branch or the next condition is checked.
        ctx->narrowing_count = narrowed;
        AstStmt *e = s->if_.else_;
        if (!e) return;
        // An else statement with others linked after it goes to check_body instead, since going
        // round the loop would lose those that follow.
        if (e->kind == STMT_IF && !e->next) {
            s = e;
            continue;
        }
        check_body(ctx, e);
        return;
    }
}

void check_while(TcContext *ctx, AstStmt *s) {
    condition(ctx, s->while_.cond, s->pos);
    u32 narrowed = ctx->narrowing_count;
    push_is_narrowing(ctx, s->while_.cond);
    // Counts the loops opened inside the current defer, which is how check_leave knows that a
    // break stays within it.
    ctx->defer_loop_depth++;
    check_body(ctx, s->while_.body);
    ctx->defer_loop_depth--;
    ctx->narrowing_count = narrowed;
}

void check_leave(TcContext *ctx, AstStmt *s) {
    // With `defer { while c { break } }` the loop depth is 1 and the break passes; with `while c {
    // defer break }` check_defer has set it to 0 and the break is reported. Outside a defer
    // nothing is tested here.
    if (!ctx->defer_depth || ctx->defer_loop_depth) return;
    tc_errorf(ctx, s->pos,
              "no '%s' in %s: it runs as its scope exits and cannot leave a loop around it (a loop inside it can be left)",
              s->kind == STMT_BREAK ? "break" : "continue", ctx->in_errdefer ? "an errdefer" : "a defer");
}

void check_defer(TcContext *ctx, AstStmt *s) {
    bool err = s->kind == STMT_ERRDEFER;
    AstStmt *d = s->defer.stmt;
    if (err && ctx->fn && ctx->fn->co)
        tc_error(ctx, s->pos,
                 "no 'errdefer' in a coroutine: it returns no error, so an errdefer would never run (handle errors with "
                 "'or { }')");
    const char *word = err ? "errdefer" : "defer";
    if (d && (d->kind == STMT_LET || d->kind == STMT_VAR || d->kind == STMT_CONST)) {
        tc_errorf(ctx, s->pos, "'%s' takes a statement to run as its scope exits, not a declaration: its binding would end with the %s",
                  word, word);
        // The declaration is still checked, as a statement of the surrounding scope, so its name
        // is bound for the statements that follow.
        check_stmt(ctx, d);
        return;
    }
    // Saved and put back because defers nest, and a defer may stand inside a loop of another one.
    // The loop depth starts again at 0: loops around the defer cannot be left from it.
    i32 depth = ctx->defer_depth, loop_depth = ctx->defer_loop_depth;
    u8 in_errdefer = ctx->in_errdefer;
    ctx->defer_loop_depth = 0;
    ctx->in_errdefer = err;
    ctx->defer_depth++;
    check_stmt(ctx, d);
    ctx->defer_depth = depth;
    ctx->defer_loop_depth = loop_depth;
    ctx->in_errdefer = in_errdefer;
}

void check_yield(TcContext *ctx, AstStmt *s) {
    // Returns after the first message, so a yield outside a coroutine is not also blamed for
    // standing in a defer.
    if (!ctx->fn || !ctx->fn->co) {
        tc_error(ctx, s->pos, "'yield' is only in a coroutine's body: declare the function 'co fn'");
        return;
    }
    if (ctx->defer_depth)
        tc_error(ctx, s->pos, "no 'yield' inside 'defer': a defer runs when the coroutine ends or is dropped, and cannot suspend it");
}

void check_expr_stmt(TcContext *ctx, AstStmt *s) {
    AstExpr *e = s->expr.expr;
    if (!e) return;
    // The flag covers the check of this one expression and is cleared right after it, so later
    // statements do not see it.
    ctx->expr_stmt = 1;
    RType t = check_expr(ctx, e);
    ctx->expr_stmt = 0;
    if (t.kind == RT_FALLIBLE)
        tc_error(ctx, e->pos,
                 "the error this call can return is ignored: propagate it with `or return`, handle it with `or { ... }`, "
                 "or discard it explicitly with `or {}`");
}

bool named_builtin(const AstExpr *e, const char *name) {
    return e && e->kind == EXPR_BUILTIN && text_is(e->builtin.name, e->builtin.name_len, name);
}

}  // namespace

void check_stmt(TcContext *ctx, AstStmt *s) {
    if (!s || s->kind >= kAstStmtKindCount) return;
    // Emptied before every statement, nested ones too, so no remembered result outlives the scope
    // rows and narrowings it was found under.
    tc_memo_clear(ctx);
    switch (s->kind) {
    case STMT_EXPR: check_expr_stmt(ctx, s); break;
    case STMT_LET:
    case STMT_VAR: check_let(ctx, s); break;
    case STMT_CONST: check_const_stmt(ctx, s); break;
    case STMT_RETURN: check_return(ctx, s); break;
    case STMT_IF: check_if(ctx, s); break;
    case STMT_WHILE: check_while(ctx, s); break;
    case STMT_FOR: check_for(ctx, s); break;
    case STMT_MATCH: check_match(ctx, s); break;
    case STMT_BLOCK: check_body(ctx, s); break;
    case STMT_BREAK:
    case STMT_CONTINUE: check_leave(ctx, s); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: check_defer(ctx, s); break;
    case STMT_ASSIGN: check_assign(ctx, s); break;
    case STMT_YIELD: check_yield(ctx, s); break;
    default: break;  // compile-time statements pass this checker
    }
}

void check_body_stmts(TcContext *ctx, AstStmt *body) {
    // A branch without braces arrives as a bare statement; it is walked through its next links
    // just as the list of a block is.
    AstStmt *s = body && body->kind == STMT_BLOCK ? body->block.stmts : body;
    for (; s; s = s->next) check_stmt(ctx, s);
}

void check_body(TcContext *ctx, AstStmt *body) {
    // The mark returned here must go to the matching close, which ends the body's rows; the
    // declarations of one body are thus gone before its sibling is checked.
    u32 opened = tc_scope_open(ctx);
    check_body_stmts(ctx, body);
    tc_scope_close(ctx, opened);
}

// Judges a single statement, going round the loop for the tail of an else chain or a block. A null
// statement does not diverge, so a match arm without a body makes its whole match answer false.
bool stmt_diverges(const AstStmt *s) {
    while (s) {
        switch (s->kind) {
        case STMT_RETURN:
        case STMT_BREAK:
        case STMT_CONTINUE: return true;
        case STMT_EXPR: return named_builtin(s->expr.expr, "compile_error") || named_builtin(s->expr.expr, "trap");
        case STMT_IF:
            // Both sides must diverge, and without an else the condition may simply be false.
            if (!s->if_.else_ || !stmt_diverges(s->if_.then)) return false;
            s = s->if_.else_;
            continue;
        case STMT_WHILE: {
            const AstExpr *c = s->while_.cond;
            // Only a loop on the literal `true` counts, and only when no break leaves it; any
            // other condition may turn false.
            return c && c->kind == EXPR_BOOL && c->bool_lit.value && !stmt_breaks_out(s->while_.body);
        }
        case STMT_MATCH: {
            if (!s->match.arms || !s->match.arm_count) return false;
            for (u32 i = 0; i < s->match.arm_count; i++)
                if (!stmt_diverges(s->match.arms[i].body)) return false;
            return true;
        }
        case STMT_BLOCK: {
            // Only the last statement decides: a block with a return followed by a call does not
            // count as diverging.
            const AstStmt *last = s->block.stmts;
            if (!last) return false;
            while (last->next) last = last->next;
            s = last;
            continue;
        }
        default: return false;
        }
    }
    return false;
}

// The result must have a null or empty form to leave with: void, an optional, an optional pointer,
// or a fallible of one of these. A fallible i64 is refused; poison passes.
bool bare_or_return_on_null_ok(const RType &t) {
    auto null_ok = [](const RType *x) {
        return x->kind == RT_VOID || x->kind == RT_OPTIONAL || (x->kind == RT_PTR && x->optional);
    };
    if (null_ok(&t) || t.kind == RT_ERROR) return true;
    return t.kind == RT_FALLIBLE && t.inner && null_ok(t.inner);
}

// Reads elems[0] untested, so the caller makes sure the literal is not empty. For [[1, 2], [3, 4]]
// it descends to 1 and answers an array of 2 of that type.
RType lit_elem_type(TcContext *ctx, AstExpr *lit, u8 *flag) {
    AstExpr *x = lit->array_lit.elems[0];
    if (is_array_lit(x) && elem_count(x)) {
        RType inner = lit_elem_type(ctx, x, flag);
        const RType *copy = rtype_copy(ctx, inner);
        if (!copy) return rtype_poison();
        RType a = rtype_of(RT_ARRAY);
        a.count = elem_count(x);
        a.inner = copy;
        return a;
    }
    const AstExpr *f = strip_minus(x);
    if (f && f->kind == EXPR_FLOAT) return rtype_of(RT_F64);
    // Set but never cleared here: the caller starts it at 0. In a nested literal it speaks of the
    // innermost first element.
    if (flag && tc_is_int_literal(x)) *flag = 1;
    return probe_type(ctx, x);
}
