/*
 * Answers questions about places and about values that may be null or an error. The read-only and
 * volatile tests walk from the outermost expression towards its object until a type settles the
 * answer. The error part types @error_of and turns `or return T.V` into an or-block that the
 * statement checker has already accepted. The cast part explains why a pointer cannot be used as
 * the component constraint it is cast to. Types come from probe_type or check_expr, and reports go
 * through ctx, whose error count also tells whether a built block was accepted.
 */
#include "check/places.h"

#include <cstdio>
#include <cstring>

#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"
#include "check/stmt.h"
#include "front/ast_make.h"
#include "front/walk_stack.h"

namespace {

// How many steps the read-only walk takes before it gives the place up as read-only.
constexpr u32 kPlaceSteps = 64;

bool is_deref(const AstExpr *e) { return e->kind == EXPR_UNARY && e->unary.op == TOK_STAR; }

// One step of the volatile walk: the answer, or the object to ask instead (*next).
bool volatile_step(TcContext *ctx, AstExpr *e, AstExpr **next) {
    *next = nullptr;
    // A field reached through a pointer takes the pointer's flag, while a field of a struct value
    // depends on where that struct lies. For `p.a.b` with p a volatile pointer, the step on `.b`
    // hands over `p.a`, and the step on `.a` answers true from p. The false returned along with a
    // set *next is not an answer.
    if (e->kind == EXPR_FIELD) {
        RType x = probe_type(ctx, e->field.object);
        if (x.kind == RT_PTR) return x.is_volatile;
        if (x.kind == RT_STRUCT) *next = e->field.object;
        return false;
    }
    // Array elements lie inside the array's own place, so the array is asked next; an indexed
    // pointer answers with its own flag.
    if (e->kind == EXPR_INDEX) {
        RType x = probe_type(ctx, e->index.object);
        if (x.kind == RT_ARRAY) *next = e->index.object;
        return x.kind == RT_PTR && x.is_volatile;
    }
    if (is_deref(e)) {
        RType p = probe_type(ctx, e->unary.operand);
        return p.kind == RT_PTR && p.is_volatile;
    }
    // Names, calls and other expressions end the walk as not volatile.
    return false;
}

// For an operand spelled `p` the hint reads "unwrap with `p!` or check `p != null` first". The
// fixed wording serves when there is no expression, no spelling or no formatted text, so the
// result is never null.
const char *null_hint(TcContext *ctx, const AstExpr *expr) {
    const char *s = expr ? expr_spelling(ctx, expr) : nullptr;
    if (!s) return "unwrap it with `!` or check it against null first";
    const char *hint = tc_fmt(ctx, "unwrap with `%s!` or check `%s != null` first", s, s);
    return hint ? hint : "unwrap it with `!` or check it against null first";
}

// Requires both the value type and the error type, so a caller may dereference t.err after a true
// answer.
bool fallible_with_error(const RType &t) { return t.kind == RT_FALLIBLE && t.inner && t.err; }

// The type left once the null or error case is gone: `T or E` and an optional T give T, and a
// nullable pointer gives the same pointer without its optional flag. Anything else, including a
// fallible without an inner type, comes back unchanged.
RType payload_of(const RType &x) {
    if ((x.kind == RT_FALLIBLE || x.kind == RT_OPTIONAL) && x.inner) return *x.inner;
    if (x.kind == RT_PTR) {
        RType p = x;
        p.optional = 0;
        return p;
    }
    return x;
}

// The block { return T.V { f: err }; } of a lift, in the arena; null when it refuses.
AstStmt *lift_block(TcContext *ctx, SrcPos pos, const char *type_text, u32 type_len, const AstTaggedVariant &v) {
    // Everything is allocated before the first write, so one test covers all five results. The
    // variant must have at least one field, because fields[0] is read below; check_or_lift makes
    // sure of exactly one.
    AstExpr *err = ast_expr_new(ctx->arena, EXPR_IDENT, pos);
    AstExpr *lit = ast_expr_new(ctx->arena, EXPR_STRUCT_LIT, pos);
    AstFieldInit *fields = vesk_arena_new_array<AstFieldInit>(ctx->arena, 2);
    AstStmt *ret = vesk_arena_new<AstStmt>(ctx->arena);
    AstStmt *block = vesk_arena_new<AstStmt>(ctx->arena);
    if (!err || !lit || !fields || !ret || !block) return nullptr;
    err->ident.name = "err";
    err->ident.name_len = 3;
    // The first initialiser has no value and only names the variant; the second gives the
    // variant's field the identifier `err`, which lift_block_checks binds.
    fields[0] = AstFieldInit{v.name, v.name_len, nullptr};
    fields[1] = AstFieldInit{v.fields[0].name, v.fields[0].name_len, err};
    // The literal keeps this pointer without copying the text, so the text has to live as long as
    // the tree.
    lit->struct_lit.type = type_text;
    lit->struct_lit.type_len = type_len;
    lit->struct_lit.fields = fields;
    lit->struct_lit.field_count = 2;
    ret->kind = STMT_RETURN;
    ret->pos = pos;
    ret->return_.value = lit;
    block->kind = STMT_BLOCK;
    block->pos = pos;
    block->block.stmts = ret;
    return block;
}

// Checks the lift's block as if outside any defer, with err bound to the error; true when it
// reported nothing.
bool lift_block_checks(TcContext *ctx, AstStmt *block, const RType &error, SrcPos pos) {
    // The enclosing state is saved because the block is checked in the middle of another
    // expression, which must go on afterwards with its own defer depths and errdefer flag.
    i32 defer_depth = ctx->defer_depth, defer_loop_depth = ctx->defer_loop_depth;
    u8 in_errdefer = ctx->in_errdefer, had_error = ctx->had_error;
    u32 errors = ctx->error_count, rows = ctx->scope_count;
    ctx->defer_depth = 0;
    ctx->defer_loop_depth = 0;
    ctx->in_errdefer = 0;
    ctx->had_error = 0;
    TcScopeRow err{};
    err.name = "err";
    err.name_len = 3;
    err.type = error;
    err.readonly = 1;
    err.declared = 1;
    err.decl_pos = pos;
    tc_scope_push(ctx, err);
    check_stmt(ctx, block);
    // rows was taken before `err` was pushed, so the cut removes that row together with anything
    // the block declared.
    tc_scope_cut(ctx, rows);
    bool clean = ctx->error_count == errors;
    // The flag was cleared for the block, so the earlier value is merged back in; plain restoring
    // would lose an error from the block, and leaving it would lose one from before.
    ctx->had_error = u8(had_error | ctx->had_error);
    ctx->defer_depth = defer_depth;
    ctx->defer_loop_depth = defer_loop_depth;
    ctx->in_errdefer = in_errdefer;
    return clean;
}

const AstDispatch *dispatch_named(const AstDispatch *list, u32 count, const char *name, u32 len) {
    for (u32 i = 0; list && i < count; i++)
        if (same_text(list[i].name, list[i].name_len, name, len)) return &list[i];
    return nullptr;
}

bool has_method(const AstComponent *c, const char *name, u32 len) {
    for (const AstFn *m = c->methods; m; m = m->next)
        if (same_text(m->name, m->name_len, name, len)) return true;
    return false;
}

// Says which single member keeps component k from meeting the constraint. component_meets_why
// supplies the member's name; when the constraint is met or no name comes back, nothing is
// reported.
void report_unmet(TcContext *ctx, AstExpr *cast, const RType &source, const AstComponent *k, const TypeRef *c,
                  const char *target) {
    const char *m = nullptr;
    u32 mlen = 0;
    if (component_meets_why(k, c, &m, &mlen) || !m) return;
    const char *sn = rtype_name(ctx, source);
    // Names are cut to 60 characters in the message only; the lookups below use the full length.
    int shown = int(mlen > 60 ? 60 : mlen);
    const AstDispatch *want = dispatch_named(c->component_type->dispatches, c->component_type->dispatch_count, m, mlen);
    // A name that is not among the constraint's dispatches is taken to be one of its vars or
    // props.
    if (!want) {
        tc_errorf(ctx, cast->pos,
                  "'%s' does not meet the constraint '%s' it is cast to: it has no var or prop '%.*s' (a constraint "
                  "takes a component with each dispatch, var and prop it names)",
                  sn, target, shown, m);
        return;
    }
    // The component has a dispatch of this name, so the message compares parameter counts: with
    // one against two it says the dispatch "takes 1 parameter, the constraint's 2".
    if (const AstDispatch *have = dispatch_named(k->dispatches, k->dispatch_count, m, mlen)) {
        u32 kn = have->params ? have->param_count : 0, cn = want->params ? want->param_count : 0;
        tc_errorf(ctx, cast->pos,
                  "'%s' does not meet the constraint '%s' it is cast to: its dispatch '%.*s' takes %u parameter%s, the "
                  "constraint's %u",
                  sn, target, shown, m, kn, kn == 1 ? "" : "s", cn);
        return;
    }
    // A plain method of the same name does not count as a dispatch, so the message points it out.
    // Otherwise its three format arguments are empty strings and a zero length, and the aside
    // vanishes.
    bool plain = has_method(k, m, mlen);
    tc_errorf(ctx, cast->pos,
              "'%s' does not meet the constraint '%s' it is cast to: it has no dispatch '%.*s'%s%.*s%s: declare it with "
              "`@dispatch fn %.*s(...);` (or a @vesk group's `@emit @dispatch`)",
              sn, target, shown, m, plain ? " (its `fn " : "", plain ? shown : 0, plain ? m : "",
              plain ? "` is a plain method, which no vtable holds)" : "", shown, m);
}

// The first dispatch, var or prop of the constraint that the operand's `is` tests do not reveal.
bool first_unrevealed(TcContext *ctx, AstExpr *operand, const RType &source, const TypeRef *c) {
    // The two results are only there for the call; what matters is whether each lookup succeeds. A
    // constraint that names no dispatch, var or prop gives false, and the caller then reports
    // nothing.
    const AstDispatch *d;
    const TypeRef *t;
    const auto &k = *c->component_type;
    for (u32 i = 0; k.dispatches && i < k.dispatch_count; i++)
        if (!open_component_member(ctx, operand, source, k.dispatches[i].name, k.dispatches[i].name_len, &d, &t)) return true;
    for (u32 i = 0; k.vars && i < k.var_count; i++)
        if (!open_component_member(ctx, operand, source, k.vars[i].name, k.vars[i].name_len, &d, &t)) return true;
    for (u32 i = 0; k.props && i < k.prop_count; i++)
        if (!open_component_member(ctx, operand, source, k.props[i].name, k.props[i].name_len, &d, &t)) return true;
    return false;
}

}  // namespace

bool place_is_readonly(TcContext *ctx, AstExpr *place) {
    if (!place) return false;
    // The binding is asked about the whole place first, because the walk below judges by types and
    // does not look at how a name was declared.
    if (tc_frozen(frozen_binding(ctx, place))) return true;
    AstExpr *e = place;
    for (u32 step = 0; step < kPlaceSteps && e; step++) {
        // What a dereference writes to is governed by the pointer's const flag alone, so the walk
        // ends here.
        if (is_deref(e)) {
            RType p = probe_type(ctx, e->unary.operand);
            return p.kind == RT_PTR && p.is_const;
        }
        switch (e->kind) {
        case EXPR_INDEX: {
            RType x = probe_type(ctx, e->index.object);
            // Elements behind a pointer or slice follow its const flag, whatever the place that
            // holds the pointer or slice. In `a[i].x` with a const slice a, the field step moves
            // to `a[i]` and this line answers true.
            if (x.kind == RT_PTR || x.kind == RT_SLICE) return x.is_const;
            // String elements are read-only whatever holds the string.
            if (x.kind == RT_STRING) return true;
            if (x.kind != RT_ARRAY) return false;
            // An array can be read-only by its own type; if it is not, its elements are as
            // writable as the place that holds the array.
            if (x.read_only) return true;
            e = e->index.object;
            continue;
        }
        // Through a pointer the pointer's const flag decides; a field of a struct value is as
        // writable as the struct, so the walk moves on to that.
        case EXPR_FIELD: {
            RType x = probe_type(ctx, e->field.object);
            if (x.kind == RT_PTR) return x.is_const;
            if (x.kind != RT_STRUCT) return false;
            e = e->field.object;
            continue;
        }
        // Unwrapping does not change the answer, so the operand is asked instead.
        case EXPR_UNWRAP: e = e->unwrap.operand; continue;
        default: return false;
        }
    }
    // A place longer than the walk looks is never taken for a writable one.
    return e != nullptr;
}

bool place_volatile(TcContext *ctx, AstExpr *place) {
    // Without a volatile seen in this check the answer is false at once, with no walk and nothing
    // remembered.
    if (!ctx->saw_volatile || !place) return false;
    // Each step either answers or hands the question to its object with the same answer, so
    // every place on the way gets that answer remembered: a deep place costs one walk.
    WalkStack<AstExpr *> asked;
    AstExpr *e = place;
    bool answer = false;
    for (;;) {
        bool known;
        // A remembered answer ends the walk and is passed on to the places already stacked; this
        // one is not stacked, as it has its entry.
        if (tc_memo_volatile(ctx, e, &known)) {
            answer = known;
            break;
        }
        asked.push(e);
        AstExpr *next;
        answer = volatile_step(ctx, e, &next);
        // Without a next object the step's own result is final. Otherwise that result is dropped
        // and overwritten by the next round.
        if (!next) break;
        e = next;
    }
    AstExpr *n;
    while (asked.pop(&n)) tc_memo_put_volatile(ctx, n, answer);
    return answer;
}

// Reports without testing anything: the caller has already found that ptr may be null. The text in
// use opens the message, as in "<use> of '<type>', which may be null".
void tc_report_maybe_null_use(TcContext *ctx, SrcPos pos, const RType &ptr, const AstExpr *expr, const char *use) {
    tc_errorf(ctx, pos, "%s of '%s', which may be null: %s", use, rtype_name(ctx, ptr), null_hint(ctx, expr));
}

bool tc_report_maybe_null(TcContext *ctx, SrcPos pos, const RType &target, const RType &value, const AstExpr *expr) {
    // Applies only to a nullable pointer going where a non-null pointer is wanted; other
    // mismatches return false and stay with the caller.
    if (target.kind != RT_PTR || target.optional || value.kind != RT_PTR || !value.optional) return false;
    tc_errorf(ctx, pos, "'%s' may be null where '%s' is expected: %s", rtype_name(ctx, value), rtype_name(ctx, target),
              null_hint(ctx, expr));
    return true;
}

RType check_error_of(TcContext *ctx, AstExpr *call) {
    u32 count = call->call.args ? call->call.arg_count : 0;
    if (count != 1) {
        tc_error(ctx, call->pos, "@error_of takes one expression of type `T or E`: @error_of(f(x))");
        // The arguments are still checked after a wrong count, so that errors inside them are
        // reported too.
        for (u32 i = 0; i < count; i++) check_expr(ctx, call->call.args[i]);
        return rtype_poison();
    }
    AstExpr *x = call->call.args[0];
    RType t = check_expr(ctx, x);
    // A poison type means the operand already failed, so it is passed on without a second report.
    if (t.kind == RT_ERROR) return t;
    if (fallible_with_error(t)) {
        // Only a name, a call or one of these two builtins is accepted as operand; any other
        // expression of a fallible type has to be put in a variable first.
        bool frame = x && x->kind == EXPR_BUILTIN && (text_is(x->builtin.name, x->builtin.name_len, "frame_save") ||
                                                      text_is(x->builtin.name, x->builtin.name_len, "frame_load"));
        if (x && (x->kind == EXPR_IDENT || x->kind == EXPR_CALL || frame)) {
            const RType *e = rtype_copy(ctx, *t.err);
            if (!e) return rtype_poison();
            // The result is an optional of the error type: for an `i32 or E` operand it is an
            // optional E, with null standing for no error.
            RType r = rtype_of(RT_OPTIONAL);
            r.inner = e;
            return r;
        }
        tc_error(ctx, x->pos, "@error_of takes a call or a variable of type `T or E`: keep the value in a variable first");
        return rtype_poison();
    }
    tc_errorf(ctx, x ? x->pos : call->pos, "@error_of takes an expression of type `T or E`, got '%s'", rtype_name(ctx, t));
    return rtype_poison();
}

// Checks `x or return T.V`, with tagged and variant as indices of the already looked-up union and
// variant, negative when not found. Every path returns the payload type of x, even after a report,
// so the surrounding expression can go on being checked.
RType check_or_lift(TcContext *ctx, AstExpr *node, i32 tagged, i32 variant, const char *text, u32 len) {
    AstExpr *x = node->or_return.expr;
    AstExpr *tv = node->or_return.return_val;
    SrcPos at = tv ? tv->pos : node->pos;
    RType xt = check_expr(ctx, x);
    RType value = payload_of(xt);
    // The value type is recorded before the first early return, so the node carries it whether or
    // not the lift succeeds.
    note_or_value(ctx, node, value);
    const RType &result = ctx->result;
    if (result.kind == RT_ERROR) return value;
    const char *vname = tv && tv->kind == EXPR_FIELD ? tv->field.name : "";
    u32 vlen = tv && tv->kind == EXPR_FIELD ? tv->field.name_len : 0;
    if (variant < 0 || tagged < 0 || u32(tagged) >= ctx->tagged_count) {
        tc_errorf(ctx, at, "'%.*s' has no variant '%.*s'", int(len), text, int(vlen), vname);
        return value;
    }
    const TcTaggedEntry &te = ctx->taggeds[tagged];
    const AstTaggedVariant &v = te.variants[variant];
    const char *lift = tc_fmt(ctx, "%.*s.%.*s", int(len), text, int(v.name_len), v.name);
    if (!lift) lift = "T.V";
    if (!fallible_with_error(result)) {
        tc_errorf(ctx, at,
                  "'or return %s' lifts the error into a variant of this function's error type, but this function "
                  "returns '%s', not errors",
                  lift, rtype_name(ctx, result));
        return value;
    }
    const RType &fn_err = *result.err;
    if (fn_err.kind == RT_ERROR) return value;
    if (fn_err.kind != RT_TAGGED) {
        tc_errorf(ctx, at,
                  "'or return %s' lifts the error into a variant of this function's error type, but '%s' is not a "
                  "tagged union",
                  lift, rtype_name(ctx, fn_err));
        return value;
    }
    // Tagged unions are told apart by their index in ctx->taggeds, so a variant of another union
    // is refused even when its shape is the same.
    if (fn_err.index != u32(tagged)) {
        tc_errorf(ctx, at, "'%s' is not a variant of this function's error type '%s'", lift, rtype_name(ctx, fn_err));
        return value;
    }
    u32 fields = v.fields ? v.field_count : 0;
    if (fields != 1) {
        tc_errorf(ctx, at, "'%s' has %u fields: 'or return %s' needs a variant with exactly one, of the type of the error passed on",
                  lift, fields, lift);
        return value;
    }
    // The operand's own failure is looked at only here, so that mistakes in the function's error
    // type or in the variant are reported even when x is poison.
    if (xt.kind == RT_ERROR) return value;
    if (!fallible_with_error(xt)) {
        tc_errorf(ctx, at, "'or return %s' lifts an error, but '%s' has none: a null is not an error", lift, rtype_name(ctx, xt));
        return value;
    }
    RType f = resolve_type_ref_lenient(ctx, v.fields[0].type);
    if (f.kind == RT_ERROR) return value;
    // The types must be equal; no conversion is tried between the error and the field.
    if (!types_equal(f, *xt.err)) {
        tc_errorf(ctx, at,
                  "'%s' holds a '%s' (field '%.*s'), but the error passed on is a '%s': the field's type must be the "
                  "error's type",
                  lift, rtype_name(ctx, f), int(v.fields[0].name_len), v.fields[0].name, rtype_name(ctx, *xt.err));
        return value;
    }
    AstStmt *block = lift_block(ctx, at, text, len, v);
    // The node is rewritten only after the block passes, so after a failure it stays an or-return
    // node.
    if (!block || !lift_block_checks(ctx, block, *xt.err, at)) return value;
    // Read before ast_expr_become changes the node's kind, then stored again in the or-block's
    // fields. `f() or return T.V` ends up as `f()` with a block that returns T.V holding `err`.
    TypeRef *kept = node->or_return.value_type;
    ast_expr_become(node, EXPR_OR_BLOCK);
    node->or_block.expr = x;
    node->or_block.block = block;
    node->or_block.value_type = kept;
    return value;
}

void note_or_value(TcContext *ctx, AstExpr *node, const RType &value) {
    TypeRef *t = nullptr;
    // Void, poison and vector values leave the type null, which also replaces whatever the node
    // held before.
    if (value.kind != RT_VOID && value.kind != RT_ERROR && value.kind != RT_VEC) t = type_ref_of(ctx, value, node->pos);
    if (node->kind == EXPR_OR_BLOCK) node->or_block.value_type = t;
    else node->or_return.value_type = t;
}

bool cast_drops_const(const RType &target, const RType &source) {
    // Only a writable pointer or slice as target can lose const; any other target gives false.
    if ((target.kind != RT_PTR && target.kind != RT_SLICE) || target.is_const) return false;
    if ((source.kind == RT_PTR || source.kind == RT_SLICE) && source.is_const) return true;
    // A string's bytes are read-only, so casting it to a writable slice counts as dropping const,
    // while a cast to a pointer does not count here.
    if (source.kind == RT_STRING) return target.kind == RT_SLICE;
    return source.kind == RT_ARRAY && source.read_only;
}

void tc_cast_to_constraint(TcContext *ctx, AstExpr *cast, const RType &source, const RType &target) {
    // An open target is a pointer that names no pointee and no component; only such a target with
    // constraints is judged here.
    bool open_target = target.kind == RT_PTR && !target.inner && !target.null_lit && !target.component;
    if (!open_target || !target.constraints || source.kind != RT_PTR || source.null_lit) return;
    const RType *s = &source;
    // One pointer level is looked through, so a pointer to a component pointer is judged like the
    // component pointer itself. A pointer to anything else, or to a pointer that has a pointee of
    // its own, is left alone.
    if (s->inner) {
        if (s->inner->kind != RT_PTR || s->inner->inner) return;
        s = s->inner;
    }
    char text[140];
    cast_target_text(cast->cast.type, text);
    const TypeRef *c = target.constraints;
    // With the component known, its declaration can be compared with the constraint directly, and
    // `is` tests play no part.
    if (s->component) {
        report_unmet(ctx, cast, *s, s->component, c, text);
        return;
    }
    if (s->constraints) return;
    AstExpr *operand = cast->cast.expr;
    // The component is unknown here, so the cast passes only if earlier `is` tests on this operand
    // reveal every member the constraint names.
    if (!first_unrevealed(ctx, operand, *s, c)) return;
    const char *sn = rtype_name(ctx, *s);
    // A plain name can be tested where it stands, so the advice repeats it in a ready `if`, cut to
    // 60 characters.
    if (operand && operand->kind == EXPR_IDENT) {
        int n = int(operand->ident.name_len > 60 ? 60 : operand->ident.name_len);
        tc_errorf(ctx, cast->pos, "'%.*s' is a '%s': test it with `is %s` to use it as one (`if (%.*s is %s) { ... }`)", n,
                  operand->ident.name, sn, text, n, operand->ident.name, text);
        return;
    }
    char dotted[160];
    u32 pos = 0;
    // Other operands are told to bind the value first: a dotted name such as `a.b` gives `let c =
    // a.b; if (c is ...)`, and a value without such a name shows `...` in its place.
    bool named = name_text(operand, dotted, sizeof dotted, &pos);
    char quoted[170];
    std::snprintf(quoted, sizeof quoted, "'%s'", dotted);
    tc_errorf(ctx, cast->pos,
              "%s is a '%s': bind it to a name and test that with `is %s` to use it as one (`let c = %s; if (c is %s) { "
              "... }`)",
              named ? quoted : "the value", sn, text, named ? dotted : "...", text);
}
