// The expression entry and the expression checker's own kinds: literals, names, string
// interpolation, array literals, dispatches, `if` values and type expressions. Every other
// kind goes to its own rules (operators, and the kinds of expr_kinds.h).
#include "check/expr.h"

#include <cstring>

#include "check/completion.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/marks.h"
#include "check/operators.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"
#include "check/threads.h"
#include "check/typecheck.h"
#include "front/parser.h"
#include "front/walk_stack.h"

namespace {

// A left-leaning chain shorter than this is checked by plain recursion; a longer one by a walk
// over its links, so the machine stack never holds more than this many of them.
constexpr u32 kSpineDepth = 32;
// Expressions checked inside one another (calls of calls, members of calls): deeper than this
// the checker stops rather than run out of machine stack.
constexpr u32 kExprNesting = 4096;
// How many nodes the walk to a place's binding visits.
constexpr u32 kFrozenVisits = 64;
// Constants whose untyped initializers name each other, nested.
constexpr u32 kConstNesting = 64;

// The operand a kind's rules check first, through check_expr, before anything else of the node:
// a chain of such links is checked from its innermost operand outwards.
AstExpr *spine_child(const AstExpr *e) {
    // Binary, index and field nodes are the links, and every other kind ends the chain. For `a + b
    // + c`, parsed as `(a + b) + c`, the walk goes from the whole to `a + b`, then to `a`, where
    // it stops.
    switch (e->kind) {
    case EXPR_BINARY: return e->binary.left;
    case EXPR_INDEX: return e->index.object;
    case EXPR_FIELD: {
        // a.b and a.b.c may be qualified names, looked at before their object is checked.
        AstExpr *x = e->field.object;
        // In `a.b.c.d` the object `a.b.c` is still handed out as a link, but `a.b.c` itself gives
        // null. It is therefore the innermost operand of the chain, and check_field sees it whole.
        if (!x || x->kind == EXPR_IDENT || (x->kind == EXPR_FIELD && x->field.object && x->field.object->kind == EXPR_IDENT))
            return nullptr;
        return x;
    }
    default: return nullptr;
    }
}

// A component method named with the async call's callback mark: its self pointer comes first.
RType method_ref_type(TcContext *ctx, const RType &fn) {
    // One slot more than the declared parameters, for the instance. The count is widened to u64
    // first so that adding one cannot wrap.
    RType *params = vesk_arena_new_array<RType>(ctx->arena, u64(fn.param_count) + 1);
    const RType *self = rtype_copy(ctx, rtype_of(RT_U8));
    if (!params || !self) return rtype_poison();
    // The instance is typed as a plain pointer to u8, so this signature does not depend on the
    // component.
    params[0] = rtype_of(RT_PTR);
    params[0].inner = self;
    // The declared parameters move up by one: a method taking (i64) becomes a function taking
    // (pointer to u8, i64) with a count of 2. A new array is filled because the scope row still
    // uses the old one.
    for (u32 i = 0; fn.inner && i < fn.param_count; i++) params[i + 1] = fn.inner[i];
    RType r = fn;
    r.inner = params;
    r.param_count = fn.param_count + 1;
    return r;
}

// Looks a name up as a local, then `self`, a function, a constant and a global. The first hit
// wins, so a local hides a function of the same name. Each hit also records a symbol reference,
// and a name found nowhere gives poison.
RType check_ident(TcContext *ctx, AstExpr *e) {
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    if (TcScopeRow *row = find_local(ctx, name, len)) {
        sym_local(ctx, name, len, e->pos, row);
        // The extra instance parameter is added only for a method row that the node names with the
        // method_ref mark. Without the mark the declared signature is returned, and method_value
        // decides later, from check_one, whether the mention is allowed.
        if (e->ident.method_ref && row->method_of && row->type.kind == RT_FN_PTR) return method_ref_type(ctx, row->type);
        return row->type;
    }
    // Inside a component, `self` names the instance: the node takes the name of its row.
    if (ctx->component && len == 4 && std::memcmp(name, "self", 4) == 0)
        if (TcScopeRow *row = find_local(ctx, "__self", 6)) {
            // The tree itself is changed, so a second check of this node finds `__self` at the
            // first lookup. The symbol below is still recorded under the text `self`, because
            // `name` and `len` were read before the rewrite.
            e->ident.name = "__self";
            e->ident.name_len = 6;
            sym_local(ctx, name, len, e->pos, row);
            return row->type;
        }
    i32 at = name_index_find(&ctx->fn_names, name, len);
    if (at >= 0) {
        sym_fn_ref(ctx, name, len, e->pos, &ctx->fns[at], 0);
        return fn_value_type(ctx, ctx->fns[at]);
    }
    if (AstConst *c = find_const(ctx, name, len)) {
        RType t = const_type(ctx, c);
        sym_const(ctx, name, len, e->pos, c, &t, 0);
        // A constant array can't be written through its name. The mark goes on the returned copy,
        // and because it is already set, check_one skips its frozen_binding walk for this node.
        if (t.kind == RT_ARRAY) t.read_only = 1;
        return t;
    }
    if (TcGlobalEntry *g = find_global(ctx, name, len)) {
        check_thread_shares(ctx, e->pos, g, name, len);
        sym_global(ctx, name, len, e->pos, g, 0);
        return g->type;
    }
    // A node checked again (a callee's object, then the call's) says it once.
    if (tc_first_report(ctx, e)) report_undefined_name(ctx, e->pos, name, len);
    else tc_mark_error(ctx);
    return rtype_poison();
}

// The literal's builtin mark picks the outcome: 3 is also noted for the module's notices but stays
// a string, 4 takes the byte view type, and everything else is a plain string.
RType check_string(TcContext *ctx, AstExpr *e) {
    if (e->string_lit.builtin == 3) vesk_notices_note_lit(ctx->arena, ctx->module, e);
    if (e->string_lit.builtin == 4) return type_byte_view(ctx);
    return rtype_of(RT_STRING);
}

// A null literal is typed as a pointer to void with null_lit set, and that mark is what sets it
// apart from an ordinary pointer to void. If the pointee can't be copied into the arena the result
// is poison.
RType null_type(TcContext *ctx) {
    const RType *pointee = rtype_copy(ctx, rtype_of(RT_VOID));
    if (!pointee) return rtype_poison();
    RType r = rtype_of(RT_PTR);
    r.inner = pointee;
    r.null_lit = 1;
    return r;
}

// The optional flag is all that is tested, not the import's name or path. check_interp relies on
// the answer to decide whether floats can be formatted.
bool float_fmt_import(const AstModule *m) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (i->optional) return true;
    return false;
}

// Chooses how one interpolated value is printed, or reports why it can't be and returns PART_NONE.
// A value already of kind RT_ERROR reaches the default case, so it gets no second message.
u8 part_kind(TcContext *ctx, const AstExpr *value, const RType &t) {
    const char *tn = nullptr;
    switch (t.kind) {
    case RT_STRING: return PART_STRING;
    case RT_SLICE:
        // Slices of i8 and of u8 both print as text bytes. A slice with another element type is
        // refused like a struct or an array.
        if (t.inner && (t.inner->kind == RT_I8 || t.inner->kind == RT_U8)) return PART_BYTES;
        tc_errorf(ctx, value->pos, "cannot interpolate '%s': name the field or element to print", rtype_name(ctx, t));
        return PART_NONE;
    case RT_I8: case RT_I16: case RT_I32: case RT_I64: case RT_COLOR: return PART_SIGNED;
    case RT_U8: case RT_U16: case RT_U32: case RT_U64: return PART_UNSIGNED;
    case RT_BOOL: return PART_BOOL;
    case RT_ENUM: return PART_ENUM;
    case RT_F32: return PART_F32;
    case RT_F64: return PART_F64;
    case RT_TYPE: return PART_TYPE;
    case RT_PTR:
        // An optional pointer leaves the switch for the shared message at the end, which tells the
        // user to unwrap it. A plain pointer falls through to the refusal that structs and arrays
        // get.
        if (t.optional) break;
        [[fallthrough]];
    case RT_STRUCT:
    case RT_ARRAY:
    case RT_TAGGED:
        tc_errorf(ctx, value->pos, "cannot interpolate '%s': name the field or element to print", rtype_name(ctx, t));
        return PART_NONE;
    case RT_OPTIONAL: break;
    case RT_FALLIBLE:
        tc_errorf(ctx, value->pos, "cannot interpolate '%s', which may be an error: handle it with 'or' first",
                  rtype_name(ctx, t));
        return PART_NONE;
    default: return PART_NONE;
    }
    tn = rtype_name(ctx, t);
    tc_errorf(ctx, value->pos,
              "cannot interpolate the optional '%s': unwrap it ({x!}) or test it for null first", tn);
    return PART_NONE;
}

// Checks the values of an interpolated string and stores a print kind for each. Errors in the
// parts don't change the result type, which is a string, so the surrounding expression is still
// checked sensibly.
RType check_interp(TcContext *ctx, AstExpr *e) {
    u32 n = e->interp.parts ? e->interp.part_count : 0;
    // Allocated once per node, and a repeated check fills the same array again. If the allocation
    // fails the pointer stays null, which is why the store further down is guarded.
    if (!e->interp.part_kinds && n) e->interp.part_kinds = vesk_arena_new_array<u8>(ctx->arena, n);
    // Values sit at the odd indices and the even ones are left alone: with three parts only
    // parts[1] is checked.
    for (u32 i = 1; i < n; i += 2) {
        AstExpr *value = e->interp.parts[i];
        RType t = check_expr(ctx, value);
        if (!value) continue;
        // When int_note is set, it is the opening of the message and every value must be an
        // integer. A value already in error passes this test, so it is not reported twice.
        if (e->interp.int_note && !rtype_kind_is_int(t.kind) && t.kind != RT_ERROR) {
            tc_errorf(ctx, value->pos, "%s, given %s", e->interp.int_note, rtype_name(ctx, t));
            continue;
        }
        u8 kind = part_kind(ctx, value, t);
        if (e->interp.part_kinds) e->interp.part_kinds[i] = kind;
        if (t.kind != RT_F32 && t.kind != RT_F64) continue;
        // Compile-time code formats its floats in the compiler.
        if (ctx->unit && ctx->fn && ctx->fn->comptime) continue;
        if (float_fmt_import(ctx->module)) ctx->float_fmt = 1;
        else tc_error(ctx, value->pos, "interpolating a float formats it with the stdlib module conv, which is not on the include path");
    }
    // Code outside a function has no ctx->fn and counts as run-time code here. Only a comptime
    // function may interpolate under the t0 profile.
    if (ctx->module->profile == PROFILE_T0 && (!ctx->fn || !ctx->fn->comptime))
        tc_error(ctx, e->pos, "string interpolation allocates; t0 has no implicit allocation (format into a buffer instead)");
    return rtype_of(RT_STRING);
}

// The elements are checked for their own errors, but their types are not compared with one
// another. `[1, 2, 3]` yields an array type of count 3 with no element type filled in, so code
// that reads `inner` must allow for that.
RType check_array_lit(TcContext *ctx, AstExpr *e) {
    u32 n = e->array_lit.elems ? e->array_lit.elem_count : 0;
    for (u32 i = 0; i < n; i++) check_expr(ctx, e->array_lit.elems[i]);
    RType r = rtype_of(RT_ARRAY);
    r.count = n;
    return r;
}

// The object and the arguments are checked for their own errors and their types are dropped. The
// result is i64 whatever they are.
RType check_dispatch(TcContext *ctx, AstExpr *e) {
    check_expr(ctx, e->dispatch.object);
    for (u32 i = 0; e->dispatch.args && i < e->dispatch.arg_count; i++) check_expr(ctx, e->dispatch.args[i]);
    return rtype_of(RT_I64);
}

// The first test is a range over the kind numbers, so it depends on the numeric kinds staying
// together between RT_I8 and RT_F64. A kind inserted between those two would be accepted here.
bool if_value_kind(const RType &t) {
    return (t.kind >= RT_I8 && t.kind <= RT_F64) || t.kind == RT_BOOL || t.kind == RT_ENUM || t.kind == RT_COLOR ||
           t.kind == RT_TYPE;
}

// An `if` gives a value only inside a comptime function of a unit, and only with both branches
// present. Everywhere else it gets the message that it is a statement, and its parts are not
// checked.
RType check_if_expr(TcContext *ctx, AstExpr *e) {
    if (!ctx->unit || !ctx->fn || !ctx->fn->comptime || !e->if_expr.then || !e->if_expr.else_) {
        tc_error(ctx, e->pos,
                 "'if' is a statement, not an expression: declare a 'var' and assign it in both branches, or choose with "
                 "@select(c, a, b)");
        return rtype_poison();
    }
    RType c = check_expr(ctx, e->if_expr.cond);
    if (c.kind != RT_BOOL && c.kind != RT_ERROR) tc_error(ctx, e->if_expr.cond->pos, "condition must be bool");
    RType a = check_expr(ctx, e->if_expr.then);
    RType b = check_expr(ctx, e->if_expr.else_);
    // A branch in error has already had its message, and comparing its type with the other branch
    // would only add a misleading one.
    if (a.kind == RT_ERROR || b.kind == RT_ERROR) return rtype_poison();
    if (!if_value_kind(a)) {
        tc_errorf(ctx, e->pos, "an `if` value in @vesk code is a number, bool, enum or type, not %s: assign a var in both branches",
                  rtype_name(ctx, a));
        return rtype_poison();
    }
    // Assignability is asked in both directions, so a pair where just one type fits the other is
    // refused. The value then takes the type of the `then` branch.
    if (!value_assignable(ctx->module, a, b, e->if_expr.else_) || !value_assignable(ctx->module, b, a, e->if_expr.then)) {
        tc_errorf(ctx, e->pos, "the branches of an `if` value are %s and %s: give them one type", rtype_name(ctx, a),
                  rtype_name(ctx, b));
        return rtype_poison();
    }
    return a;
}

RType check_expr_kind(TcContext *ctx, AstExpr *e) {
    // Only the outermost expression of an expression statement sees the statement's mark.
    u8 whole_statement = ctx->expr_stmt;
    ctx->expr_stmt = 0;
    // At the editor's marker the candidates are listed, and the check goes on: the marker
    // names nothing, and says so. Only an editor's completion arms the hook.
    if (g_cmp_fn) cmp_expr_site(ctx, e);
    switch (e->kind) {
    // Integer literals are i64 until they no longer fit: 9223372036854775807 is i64, and
    // 9223372036854775808 is u64.
    case EXPR_INT: return rtype_of(int_literal_above_i64(e) ? RT_U64 : RT_I64);
    case EXPR_FLOAT: return rtype_of(RT_F64);
    case EXPR_STRING: return check_string(ctx, e);
    case EXPR_COLOR: return rtype_of(RT_COLOR);
    case EXPR_BOOL: return rtype_of(RT_BOOL);
    case EXPR_NULL: return null_type(ctx);
    case EXPR_IDENT: return check_ident(ctx, e);
    case EXPR_BINARY: return check_binary(ctx, e);
    case EXPR_UNARY: return check_unary(ctx, e);
    case EXPR_CALL: return check_call(ctx, e);
    case EXPR_INDEX: return check_index(ctx, e);
    case EXPR_FIELD: return check_field(ctx, e);
    case EXPR_CAST: return check_cast(ctx, e);
    case EXPR_IS: return check_is(ctx, e);
    case EXPR_STRUCT_LIT: return check_struct_lit(ctx, e);
    case EXPR_UNWRAP: return check_unwrap(ctx, e);
    case EXPR_PIPE: return check_pipe(ctx, e);
    case EXPR_OR_RETURN: return check_or_return(ctx, e);
    case EXPR_OR_BLOCK:
        // The mark was cleared above so that nested expressions don't take themselves for the
        // whole statement. It is put back for this kind alone, just before its rules run.
        ctx->expr_stmt = whole_statement;
        return check_or_block(ctx, e);
    case EXPR_BUILTIN: return check_builtin(ctx, e);
    case EXPR_INTERP: return check_interp(ctx, e);
    case EXPR_ARRAY_LIT: return check_array_lit(ctx, e);
    case EXPR_DISPATCH: return check_dispatch(ctx, e);
    case EXPR_IF_EXPR: return check_if_expr(ctx, e);
    case EXPR_ASYNC_CALL: return check_async_call(ctx, e);
    case EXPR_TYPE_EXPR:
        tc_error(ctx, e->pos, "a type is not a value here (type values exist only in @vesk code)");
        return rtype_poison();
    case EXPR_ERROR:
        // The parser reported what this node stands for: the check fails without a second word.
        tc_mark_error(ctx);
        return rtype_poison();
    default:
        tc_errorf(ctx, e->pos, "internal error: an expression of unknown kind %u", e->kind);
        return rtype_poison();
    }
}

bool is_deref(const AstExpr *e) { return e && e->kind == EXPR_UNARY && e->unary.op == TOK_STAR; }

// Pointers and functions made from numbers are refused in modules without raw memory, once per
// line.
void raw_values(TcContext *ctx, AstExpr *e, const RType &t) {
    const AstFn *f = ctx->fn;
    // Being quiet while facts are muted matters beyond the message: a probe must not claim the
    // line in last_context_line, or the real check of the same line would then say nothing.
    if (!ctx->module->no_raw || ctx->facts_muted || (f && (f->synthesized || fn_is_stub(f)))) return;
    const char *text = nullptr;
    if (t.kind == RT_PTR && e->kind != EXPR_NULL && !(e->kind == EXPR_IDENT && text_is(e->ident.name, e->ident.name_len, "self")))
        text = "pointers are not available in this context";
    else if (t.kind == RT_FN_PTR && e->kind == EXPR_CAST && probe_type(ctx, e->cast.expr).kind != RT_FN_PTR)
        text = "a function made from a number is not available in this context";
    if (!text || e->pos.line == ctx->last_context_line) return;
    // Operands are checked before the node that holds them, so the innermost offender on a line is
    // the one named. Only the latest line is kept, not a list of all reported lines.
    ctx->last_context_line = e->pos.line;
    tc_error(ctx, e->pos, text);
}

// Reports a component method used as a plain value. It relies on check_one having put parent_expr
// back to this node's parent, and it stays quiet for nodes with the method_ref mark and during
// probes.
void method_value(TcContext *ctx, AstExpr *e) {
    if (e->kind != EXPR_IDENT || ctx->facts_muted || e->ident.method_ref) return;
    const TcScopeRow *row = find_local(ctx, e->ident.name, e->ident.name_len);
    if (!row || !row->method_of) return;
    const AstExpr *p = ctx->parent_expr;
    // The node must itself be the callee or the right side of the pipe. In `f(on_tick)` the parent
    // is also a call, but `on_tick` is an argument there and so is reported.
    if (p && ((p->kind == EXPR_CALL && p->call.callee == e) || (p->kind == EXPR_PIPE && p->pipe.right == e))) return;
    const RType &fn = row->type;
    bool returns_void = fn.kind == RT_FN_PTR && (!fn.result || fn.result->kind == RT_VOID);
    int n = int(e->ident.name_len);
    const char *hint = "";
    // The example in the message follows the method's signature: no parameters suggests a timer, a
    // single i64 suggests a watch, and other shapes get no example. A null from tc_fmt is printed
    // as an empty hint.
    if (returns_void && fn.param_count == 0)
        hint = tc_fmt(ctx, " (e.g. ui.Timer { every: 1000; on_tick: %.*s; })", n, e->ident.name);
    else if (returns_void && fn.param_count == 1 && fn.inner && fn.inner[0].kind == RT_I64)
        hint = tc_fmt(ctx, " (e.g. ui.Watch { handle: h; on_ready: %.*s; })", n, e->ident.name);
    tc_errorf(ctx, e->pos,
              "'%.*s' is a method of component %.*s: it needs its instance, which a plain fn value doesn't carry; bind "
              "it to an event instead%s",
              n, e->ident.name, int(row->method_of->name_len), row->method_of->name, hint ? hint : "");
}

// Wipes the annotation an earlier check of the same node left behind. The last branch takes
// whatever is neither unary nor field for an index, so callers must first narrow the node to those
// three kinds, as volatile_access does.
void clear_volatile(AstExpr *e) {
    if (e->kind == EXPR_UNARY) {
        e->unary.vol = 0;
        e->unary.vol_kind = 0;
    } else if (e->kind == EXPR_FIELD) {
        e->field.vol = 0;
        e->field.vol_kind = 0;
        e->field.vol_struct = nullptr;
    } else {
        e->index.vol = 0;
        e->index.vol_kind = 0;
        e->index.vol_struct = nullptr;
        e->index.vol_elem_kind = 0;
        e->index.vol_elems = 0;
        e->index.vol_array_count = 0;
    }
}

// The kinds a single volatile access can move as they are. Enums are left out because both callers
// handle them separately, through their backing kind.
bool scalar_kind(u32 k) {
    return k == RT_BOOL || rtype_kind_is_int(k) || rtype_kind_is_float(k) || k == RT_PTR || k == RT_FN_PTR || k == RT_COLOR;
}

// Falls back to i64 when the enum's index is out of range or its backing type is not an integer,
// so the result is an integer kind in every case.
u32 enum_backing_kind(const TcContext *ctx, const RType &t) {
    if (t.index >= ctx->enum_count) return RT_I64;
    u32 k = ctx->enums[t.index].backing.kind;
    return rtype_kind_is_int(k) ? k : RT_I64;
}

// The type through one pointer level.
RType through_pointer(const RType &t) { return t.kind == RT_PTR && t.inner ? *t.inner : t; }

// A union gives null just as a non-struct does, so an annotation filled from here names no
// declaration for it.
AstStruct *struct_decl(const TcContext *ctx, const RType &t) {
    if (t.kind != RT_STRUCT || t.index >= ctx->struct_count || ctx->structs[t.index].is_union) return nullptr;
    return const_cast<AstStruct *>(static_cast<const AstStruct *>(ctx->structs[t.index].decl));
}

// True when the parent uses this place only as a step towards an address or a smaller place: `&s`,
// `s.x`, `s[i]` or `s.m()`. The last test covers a receiver checked straight from the call, where
// the parent is the call and not the field between them.
bool addressed_further(const TcContext *ctx, const AstExpr *e) {
    const AstExpr *p = ctx->parent_expr;
    if (!p) return false;
    if (p->kind == EXPR_UNARY && p->unary.op == TOK_AMP && p->unary.operand == e) return true;
    if (p->kind == EXPR_FIELD && p->field.object == e) return true;
    if (p->kind == EXPR_INDEX && p->index.object == e) return true;
    return p->kind == EXPR_CALL && p->call.callee && p->call.callee->kind == EXPR_FIELD && p->call.callee->field.object == e;
}

const char *place_words(TcContext *ctx, const AstExpr *e) {
    // Both forms are cut to the same length: 94 characters and two quotes, or a star, 93
    // characters and two quotes, make 96. Without a spelling, or when formatting fails, the
    // message says `this place`.
    const char *text = expr_spelling(ctx, e);
    if (text) {
        const char *s = tc_fmt(ctx, "'%.*s'", 94, text);
        return s ? s : "this place";
    }
    if (is_deref(e) && (text = expr_spelling(ctx, e->unary.operand))) {
        const char *s = tc_fmt(ctx, "'*%.*s'", 93, text);
        return s ? s : "this place";
    }
    return "this place";
}

// The index annotation's element walk; false after its report.
bool index_elements(TcContext *ctx, AstExpr *e, const RType &t, const char *place) {
    // Looking through one pointer level lets an array and a pointer to an array record the same
    // count. Other objects, such as slices, record 0.
    RType object = through_pointer(probe_type(ctx, e->index.object));
    e->index.vol_array_count = object.kind == RT_ARRAY ? object.count : 0;
    const RType *x = &t;
    u64 elems = 1;
    // Nested arrays are flattened to one element count and the innermost type: an element of type
    // array of 4 arrays of 3 u16 gives 12 and u16. A seventeenth array level, a missing element
    // type or a count above 32 bits sets `x` to null, which leads to the report below.
    for (u32 level = 0; x->kind == RT_ARRAY; level++) {
        elems *= x->count;
        if (level == 16 || !x->inner || elems > 0xFFFFFFFFull) {
            x = nullptr;
            break;
        }
        x = x->inner;
    }
    if (x && (scalar_kind(x->kind) || x->kind == RT_STRUCT || x->kind == RT_ENUM)) {
        e->index.vol_elems = u32(elems);
        // A struct element records its declaration and any other element its scalar kind, with an
        // enum recorded as its backing integer.
        if (x->kind == RT_STRUCT) e->index.vol_struct = struct_decl(ctx, *x);
        else e->index.vol_elem_kind = u8(x->kind == RT_ENUM ? enum_backing_kind(ctx, *x) : x->kind);
        return true;
    }
    tc_errorf(ctx, e->pos, "%s: an element reached through a volatile pointer is an integer, float, bool, enum, pointer, struct or array of them",
              place);
    return false;
}

// Marks a dereference, field or index that is reached through a volatile pointer, with the scalar
// kind to move. Every refusal returns before `vol` is set, so a rejected node stays unmarked.
void volatile_access(TcContext *ctx, AstExpr *e, const RType &t) {
    bool place = is_deref(e) || e->kind == EXPR_FIELD || e->kind == EXPR_INDEX;
    if (!place || ctx->facts_muted) return;
    // Cleared before the tests, so a node that is now in error or no longer volatile keeps no mark
    // from an earlier check. A probe has already returned above and leaves the marks as they are.
    clear_volatile(e);
    if (t.kind == RT_ERROR || !place_volatile(ctx, e)) return;
    const char *s = place_words(ctx, e);
    // Slicing is caught before the type is looked at. Otherwise the resulting slice would fall to
    // the general message at the end, which doesn't suggest indexing.
    if (e->kind == EXPR_INDEX && e->index.index && e->index.index->kind == EXPR_BINARY &&
        (e->index.index->binary.op == TOK_DOTDOT || e->index.index->binary.op == TOK_DOTDOTEQ)) {
        tc_error(ctx, e->pos,
                 "cannot slice through a volatile pointer: a slice's accesses are not volatile; index the elements one "
                 "by one (p[i])");
        return;
    }
    const AstExpr *p = ctx->parent_expr;
    // A function pointer is a scalar and would be accepted below, so calling straight through the
    // volatile place has to be refused first. Reading it into a local makes the load a separate
    // access.
    if (p && p->kind == EXPR_CALL && p->call.callee == e) {
        tc_errorf(ctx, e->pos, "call through %s, read through a volatile pointer: read it into a local first (let f = ...; f())", s);
        return;
    }
    u8 kind;
    if (scalar_kind(t.kind)) {
        kind = u8(t.kind);
    } else if (t.kind == RT_ENUM) {
        kind = u8(enum_backing_kind(ctx, t));
    } else if (t.kind == RT_STRUCT || t.kind == RT_ARRAY) {
        if (!addressed_further(ctx, e)) {
            tc_errorf(ctx, e->pos,
                      "%s is a '%s' reached through a volatile pointer: a volatile access moves one scalar, never a whole "
                      "struct or array; read and write its fields or elements one by one",
                      s, rtype_name(ctx, t));
            return;
        }
        // Kind 0 means this node is only a step and moves nothing itself. In `p.pos.x` the node
        // `p.pos` is marked with kind 0, and `.x` carries the kind of the scalar that is read or
        // written.
        kind = 0;
    } else {
        const char *tn = rtype_name(ctx, t);
        tc_errorf(ctx, e->pos,
                  "%s is a '%s' reached through a volatile pointer: a volatile access moves one integer, float, bool, "
                  "enum or pointer, and a '%s' is not one",
                  s, tn, tn);
        return;
    }
    if (e->kind == EXPR_UNARY) {
        e->unary.vol = 1;
        e->unary.vol_kind = kind;
    } else if (e->kind == EXPR_FIELD) {
        e->field.vol = 1;
        e->field.vol_kind = kind;
        e->field.vol_struct = struct_decl(ctx, through_pointer(probe_type(ctx, e->field.object)));
    } else if (index_elements(ctx, e, t, s)) {
        e->index.vol = 1;
        e->index.vol_kind = kind;
    }
}

// Places whose type a later probe of the same statement asks for again.
bool remembered_kind(const AstExpr *e) {
    // Leaving a kind out costs a repeated check, not a wrong answer, since probe_type stores the
    // type of whatever node it had to work out.
    switch (e->kind) {
    case EXPR_FIELD: case EXPR_INDEX: case EXPR_CALL: case EXPR_UNWRAP: return true;
    case EXPR_UNARY: return e->unary.op == TOK_STAR;
    default: return false;
    }
}

// Checks one node: the depth guard, then the rules of its kind, then the passes that apply across
// kinds. Callers should go through check_expr, which deals with null, waiting operands and long
// chains first.
RType check_one(TcContext *ctx, AstExpr *e) {
    if (ctx->expr_depth == kExprNesting) {
        if (tc_first_report(ctx, e))
            tc_errorf(ctx, e->pos, "this expression nests more than %u deep: too deep to check; break it up with lets", kExprNesting);
        else
            tc_mark_error(ctx);
        return rtype_poison();
    }
    AstExpr *parent = ctx->parent_expr;
    // While the rules of this kind run, parent_expr is this node, so its operands see it as their
    // parent. It is put back before the passes below, because they ask about this node's own
    // parent.
    ctx->parent_expr = e;
    ctx->expr_depth++;
    RType t = check_expr_kind(ctx, e);
    ctx->expr_depth--;
    ctx->parent_expr = parent;
    raw_values(ctx, e, t);
    if (ctx->fn && ctx->fn->shader_stage != SHADER_NONE) shader_note(ctx, e, t);
    method_value(ctx, e);
    volatile_access(ctx, e, t);
    // An array reached through a read-only binding becomes read-only itself, so `s.items` takes
    // the mark when `s` can't be written. Types already marked skip the walk.
    if (t.kind == RT_ARRAY && !t.read_only && (e->kind == EXPR_IDENT || e->kind == EXPR_FIELD || e->kind == EXPR_INDEX) &&
        tc_frozen(frozen_binding(ctx, e)))
        t.read_only = 1;
    // Set both ways on purpose: an untyped constant initialized with a string literal returns the
    // literal's type, mark included, and naming that constant has to drop the mark.
    if (t.kind == RT_STRING) t.literal = e->kind == EXPR_STRING;
    // Stored last, so the remembered type includes the read_only and literal marks set just above.
    if (remembered_kind(e)) tc_memo_put_type(ctx, e, t);
    return t;
}

// A long left-leaning chain: its links are gathered on the heap and checked from the innermost
// operand outwards, each link finding its operand's type waiting for it.
RType check_spine(TcContext *ctx, AstExpr *e) {
    WalkStack<AstExpr *> links;
    AstExpr *x = e;
    // The outermost link is pushed first, so popping starts with the innermost. The loop ends with
    // `x` at the operand that is no link, and checking it can't lead back into this function for
    // the same chain.
    for (AstExpr *child; x && (child = spine_child(x)); x = child) links.push(x);
    if (links.failed) {
        tc_error(ctx, e->pos, vesk_arena_oom_message());
        return rtype_poison();
    }
    RType t = check_expr(ctx, x);
    AstExpr *link;
    while (links.pop(&link)) {
        // The link's rules ask check_expr for this operand and get the waiting type instead of
        // recursing. There is one slot, so they must ask for it before any other expression, as
        // another long chain checked in between would overwrite it.
        ctx->spine_node = spine_child(link);
        ctx->spine_type = t;
        t = check_one(ctx, link);
        // Covers a link whose rules never asked for the operand. A node left here would hand its
        // stored type to some later, unrelated check.
        ctx->spine_node = nullptr;
    }
    return t;
}

// Counts nodes, the innermost operand included, and stops at 32, so the question stays cheap
// however long the chain is. A sum with 30 plus signs has 31 nodes and is checked by recursion;
// with 31 it goes to check_spine.
bool long_spine(const AstExpr *e) {
    u32 depth = 0;
    for (const AstExpr *x = e; x && depth < kSpineDepth; x = spine_child(x)) depth++;
    return depth == kSpineDepth;
}

bool is_import_alias_ident(TcContext *ctx, const AstExpr *e) {
    return e && e->kind == EXPR_IDENT && find_import_alias(ctx, e->ident.name, e->ident.name_len);
}

}  // namespace

// Builds the type a function has when it is named as a value. The parameter array is shared with
// the entry, not copied, and the count drops to 0 when there is no array so that the two agree.
RType fn_value_type(TcContext *ctx, const TcFnEntry &en) {
    const RType *result = rtype_copy(ctx, en.result);
    if (!result) return rtype_poison();
    RType r = rtype_of(RT_FN_PTR);
    r.inner = en.param_types;
    r.param_count = en.param_types ? en.param_count : 0;
    r.result = result;
    // 2 marks a C extern and 1 any other named function, including an entry without a declaration.
    r.fn_value = en.decl && fn_is_c_extern(en.decl) ? 2 : 1;
    return r;
}

// A declared type decides alone, without a look at the initializer. With neither type nor
// initializer the constant is i64, and otherwise its type is worked out from the initializer on
// demand, which may lead to further constants.
RType const_type(TcContext *ctx, AstConst *c) {
    if (c->type) return resolve_type_ref(ctx, c->type);
    if (!c->init) return rtype_of(RT_I64);
    // const_path holds the constants whose initializers are being worked out. With `A = B + 1` and
    // `B = A`, asking for A pushes A, then B, and then meets A again, which is reported once and
    // gives poison.
    for (u32 i = 0; i < ctx->const_depth; i++) {
        if (ctx->const_path[i] != c) continue;
        if (tc_first_report(ctx, c))
            tc_errorf(ctx, c->pos, "'%.*s' is defined through its own value: give it a value that does not name it",
                      int(c->name_len), c->name);
        else
            tc_mark_error(ctx);
        return rtype_poison();
    }
    // Tested before the push, so the path never holds more than kConstNesting entries.
    if (ctx->const_depth == kConstNesting) {
        tc_errorf(ctx, c->pos, "constants name each other more than %u deep through their initializers: too deep to check",
                  kConstNesting);
        return rtype_poison();
    }
    ctx->const_path[ctx->const_depth++] = c;
    u32 floor = ctx->scope_floor;
    // Raising the floor to the current row count hides the locals of the function being checked.
    // The initializer belongs to the top level, and a local that shares a name with something it
    // mentions must not be picked up.
    ctx->scope_floor = ctx->scope_count;
    u32 seen;
    bool again = ptr_map_get(&ctx->consts_checked, c, &seen);
    // The first check that can report is the one that counts, and later mentions only probe.
    // Without a DiagFn, as during a probe, the constant is not recorded, so its errors still come
    // out at the next real check.
    if (!again && ctx->diag) ptr_map_put(&ctx->consts_checked, ctx->arena, c, 1);
    RType t = again ? probe_type(ctx, c->init) : check_expr(ctx, c->init);
    ctx->scope_floor = floor;
    ctx->const_depth--;
    return t;
}

// The entry for every nested expression. A missing node is void, an operand left waiting by
// check_spine is answered from its slot, a long chain goes to check_spine and the rest to
// check_one.
RType check_expr(TcContext *ctx, AstExpr *e) {
    if (!e) return rtype_of(RT_VOID);
    if (e == ctx->spine_node) {
        // The slot is emptied as it is read, so the waiting type answers one request and the same
        // node asked for again is checked normally.
        ctx->spine_node = nullptr;
        return ctx->spine_type;
    }
    if (spine_child(e) && long_spine(e)) return check_spine(ctx, e);
    return check_one(ctx, e);
}

// Starts a stretch in which checks neither report nor record facts, and hands back the state to
// restore. Each call needs its tc_silent_end, with nested pairs closed in reverse order.
TcSilent tc_silent_begin(TcContext *ctx) {
    TcSilent s{ctx->diag, ctx->had_error, ctx->facts_muted, ctx->scope_count, ctx->error_count};
    ctx->diag = nullptr;
    ctx->facts_muted = 1;
    return s;
}

// Restores the error state and drops the scope rows added since the begin. Changes made to the
// tree are not undone: the renaming of `self` in check_ident, for one, stays.
void tc_silent_end(TcContext *ctx, const TcSilent &s) {
    ctx->diag = s.diag;
    ctx->had_error = s.had_error;
    ctx->facts_muted = s.facts_muted;
    ctx->error_count = s.error_count;
    tc_scope_cut(ctx, s.scope_count);
}

// Gives an expression's type without reports, from the memo when it is there. Errors found on the
// way leave no trace but the type, so the expression still needs its real check elsewhere.
RType probe_type(TcContext *ctx, AstExpr *e) {
    if (!e) return rtype_of(RT_VOID);
    RType t;
    if (tc_memo_type(ctx, e, &t)) return t;
    TcSilent s = tc_silent_begin(ctx);
    t = check_expr(ctx, e);
    tc_silent_end(ctx, s);
    tc_memo_put_type(ctx, e, t);
    return t;
}

// Finds the scope row behind `self.name` when `name` is a prop of the current component, and gives
// null for everything else, including ordinary fields of the instance.
TcScopeRow *self_prop_row(TcContext *ctx, const AstExpr *e) {
    const AstComponent *c = ctx->component;
    const AstExpr *o = e && e->kind == EXPR_FIELD ? e->field.object : nullptr;
    if (!c || !o || o->kind != EXPR_IDENT) return nullptr;
    // The checked node names the instance's row; one not yet checked still says `self`.
    bool named_self = text_is(o->ident.name, o->ident.name_len, "__self") ||
                      (text_is(o->ident.name, o->ident.name_len, "self") && !find_local(ctx, "self", 4));
    TcScopeRow *inst = named_self ? find_local(ctx, "__self", 6) : nullptr;
    // The row must be the instance of this very component and not a declared local, or a
    // like-named row would pass for it.
    if (!inst || inst->declared || inst->comp != c) return nullptr;
    bool prop = false;
    for (u32 k = 0; c->props && k < c->prop_count && !prop; k++)
        prop = same_text(c->props[k].name, c->props[k].name_len, e->field.name, e->field.name_len);
    if (!prop) return nullptr;
    // The member's own row, whatever local has taken its name since.
    for (u32 i = ctx->scope_floor; i < ctx->scope_count; i++) {
        TcScopeRow &row = tc_scope_row(ctx, i);
        if (!row.declared && row.readonly_reason == READONLY_PROP && same_text(row.name, row.name_len, e->field.name, e->field.name_len))
            return &row;
    }
    return nullptr;
}

// Walks from a place back to the binding that holds its storage and returns that binding if it is
// read-only. `s.items[2]` goes from the index to the field to `s`. Passing through a pointer, or
// in general a slice, ends the walk with nothing frozen, because the storage lies elsewhere.
TcFrozen frozen_binding(TcContext *ctx, AstExpr *e) {
    for (u32 visits = 0; e; visits++) {
        // After 64 steps the walk gives up with the last member set, which keeps this outcome
        // distinct from a binding found to be writable.
        if (visits == kFrozenVisits) return TcFrozen{nullptr, nullptr, true};
        switch (e->kind) {
        case EXPR_IDENT: {
            if (TcScopeRow *row = find_local(ctx, e->ident.name, e->ident.name_len))
                return TcFrozen{row->readonly ? row : nullptr, nullptr, false};
            TcGlobalEntry *g = find_global(ctx, e->ident.name, e->ident.name_len);
            return TcFrozen{nullptr, g && g->readonly ? g : nullptr, false};
        }
        case EXPR_INDEX: {
            AstExpr *object = e->index.object;
            RType x = probe_type(ctx, object);
            // Array elements are stored inside the array, so its binding decides. A slice only
            // refers to its elements, and the one slice treated as frozen is a read-only local
            // marked READONLY_ASYNC_ARG.
            if (x.kind == RT_ARRAY) {
                e = object;
                continue;
            }
            if (x.kind == RT_SLICE && object && object->kind == EXPR_IDENT) {
                TcScopeRow *row = find_local(ctx, object->ident.name, object->ident.name_len);
                if (row && row->readonly && row->readonly_reason == READONLY_ASYNC_ARG) return TcFrozen{row, nullptr, false};
            }
            return TcFrozen{};
        }
        case EXPR_UNWRAP: e = e->unwrap.operand; continue;
        case EXPR_FIELD: {
            AstExpr *object = e->field.object;
            if (is_import_alias_ident(ctx, object)) {
                char full[256];
                u32 n = object->ident.name_len + 1 + e->field.name_len;
                // Globals of an import are looked up as `alias.name`, joined here in a fixed
                // buffer. A joined name of 256 bytes or more is answered as not frozen before a
                // byte is copied, and no terminator is needed since the length is passed along.
                if (n >= sizeof full) return TcFrozen{};
                std::memcpy(full, object->ident.name, object->ident.name_len);
                full[object->ident.name_len] = '.';
                std::memcpy(full + object->ident.name_len + 1, e->field.name, e->field.name_len);
                TcGlobalEntry *g = find_global(ctx, full, n);
                return TcFrozen{nullptr, g && g->readonly ? g : nullptr, false};
            }
            // A prop has a scope row of its own, so the answer comes from that row and the walk
            // doesn't go on to the instance.
            if (TcScopeRow *row = self_prop_row(ctx, e)) return TcFrozen{row, nullptr, false};
            // A field of a struct value is part of that value. Through a pointer the object's kind
            // is not RT_STRUCT, and a read-only pointer does not freeze what it points to.
            if (probe_type(ctx, object).kind != RT_STRUCT) return TcFrozen{};
            e = object;
            continue;
        }
        default: return TcFrozen{};
        }
    }
    return TcFrozen{};
}

// Collects, for functions with a shader stage, the type of each checked expression and the calls
// to helper functions. Probes add nothing, so a silent check makes no duplicate entries.
void shader_note(TcContext *ctx, AstExpr *e, const RType &t) {
    if (!e || !ctx->fn || ctx->fn->shader_stage == SHADER_NONE || ctx->facts_muted) return;
    if (ctx->shader_type_count == ctx->shader_type_cap) {
        // Capacity starts at 256 and doubles. If doubling wraps in 32 bits the new value is not
        // larger, the growth is skipped and the existing array stays in use.
        u32 cap = ctx->shader_type_cap ? ctx->shader_type_cap * 2 : 256;
        void *grown = cap > ctx->shader_type_cap
                          ? vesk_arena_realloc(ctx->arena, ctx->shader_types, u64(ctx->shader_type_cap) * sizeof(TcShaderType),
                                               u64(cap) * sizeof(TcShaderType), alignof(TcShaderType))
                          : nullptr;
        if (grown) {
            ctx->shader_types = static_cast<TcShaderType *>(grown);
            ctx->shader_type_cap = cap;
        }
    }
    if (ctx->shader_type_count < ctx->shader_type_cap) ctx->shader_types[ctx->shader_type_count++] = TcShaderType{e, t};
    // A function may be named only as the callee of a call. A call node is exempt here, since its
    // type is that of its result and not of a function being named.
    if (t.kind == RT_FN_PTR && e->kind != EXPR_CALL) {
        const AstExpr *p = ctx->parent_expr;
        if (!(p && p->kind == EXPR_CALL && p->call.callee == e)) {
            tc_error(ctx, e->pos, "a shader has no function values: call the function");
            return;
        }
    }
    // Only calls by plain name can reach a helper. The search below also skips functions with a
    // receiver, so a method that shares the name is not mistaken for one, and a call that matches
    // no helper leaves no record.
    if (e->kind != EXPR_CALL || !e->call.callee || e->call.callee->kind != EXPR_IDENT) return;
    const AstExpr *callee = e->call.callee;
    for (AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->shader_stage != SHADER_HELPER || f->receiver || !same_text(f->name, f->name_len, callee->ident.name, callee->ident.name_len))
            continue;
        if (ctx->shader_call_count == ctx->shader_call_cap) {
            u32 cap = ctx->shader_call_cap ? ctx->shader_call_cap * 2 : 64;
            void *grown = cap > ctx->shader_call_cap
                              ? vesk_arena_realloc(ctx->arena, ctx->shader_calls, u64(ctx->shader_call_cap) * sizeof(TcShaderCall),
                                                   u64(cap) * sizeof(TcShaderCall), alignof(TcShaderCall))
                              : nullptr;
            if (!grown) return;
            ctx->shader_calls = static_cast<TcShaderCall *>(grown);
            ctx->shader_call_cap = cap;
        }
        ctx->shader_calls[ctx->shader_call_count++] = TcShaderCall{ctx->fn, f, e->pos};
        return;
    }
}
