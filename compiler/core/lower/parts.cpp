// "#part" variants: the scan that decides which struct-returning functions qualify (every
// return is "*" of a pointer that no by-value parameter feeds, and no local aggregate is read
// as a value), the variants' declarations and TAC functions, and the part reads that use them.
#include "lower/parts.h"

#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/stmt.h"

namespace {

// Limit on distinct parameter and local names in one scan. The 257th name refuses the function
// instead of going untracked.
constexpr u32 kScanNames = 256;
// Limit on passes over one body. The scan counts as settled only after a pass that adds no mark,
// so at most seven passes may add some.
constexpr u32 kScanRuns = 8;
// Bounds two things: the field and index steps of one part read, and the nesting depth of an index
// expression inside it.
constexpr u32 kChainMax = 16;
constexpr u32 kStubSteps = 16;

// Entry kinds: a scalar, a pointer, another local (aggregates, strings, slices, loop variables,
// match bindings), a by-value parameter of a non-scalar, non-pointer type.
enum PartKind : u8 { PK_SCALAR = 1, PK_POINTER = 2, PK_LOCAL = 3, PK_PARAM = 4 };

// One entry per name, not per declaration. Scopes are not tracked, so a shadowing declaration
// shares the entry of the name it hides and the two are judged together. The name points at the
// AST's bytes and is compared by length.
struct PartEntry {
    const char *name;
    u32 name_len;
    u8 kind;
    u8 derived;  // computed from a by-value parameter or from another derived name
};

// State of one function's scan. Entries and derived marks persist from pass to pass, while changed
// is reset before each one. Once refused is set nothing clears it, and the walkers return early on
// it.
struct PartScan {
    LowerCtx *ctx;  // null while scanning another module's body: its type names are not ours
    PartEntry entries[kScanNames];
    u32 count;
    u8 optional_result;
    u8 refused;
    u8 changed;
};

PartEntry *ps_find(PartScan *s, const char *name, u32 len) {
    for (u32 i = 0; i < s->count; i++)
        if (s->entries[i].name_len == len && std::memcmp(s->entries[i].name, name, len) == 0) return &s->entries[i];
    return nullptr;
}

// Adds a name, or merges the new kind into its existing entry. Nameless parameters and bindings
// are ignored.
void ps_add(PartScan *s, const char *name, u32 len, u8 kind) {
    if (!name || !len) return;
    if (PartEntry *e = ps_find(s, name, len)) {
        // A merge moves towards the more restricted kind. PK_PARAM stays as it is, and PK_LOCAL on
        // either side gives PK_LOCAL. What remains becomes PK_POINTER, even a scalar declared
        // twice or met again in a later pass, so from then on that name can be marked derived.
        if (e->kind != PK_PARAM) e->kind = kind == PK_LOCAL || kind == PK_PARAM || e->kind == PK_LOCAL ? PK_LOCAL : PK_POINTER;
        return;
    }
    if (s->count == kScanNames) {
        s->refused = 1;
        return;
    }
    s->entries[s->count++] = PartEntry{name, len, kind, 0};
}

// Without a context (another module's body) a named type stays unresolved and takes the
// fallback, which restricts at least as much as whatever that module resolves it to.
u8 ps_kind_of(LowerCtx *ctx, const TypeRef *type, u8 fallback) {
    const TypeRef *t = ctx ? lwr_resolve_alias(ctx, type) : type;
    if (!t) return fallback;
    // An optional counts as a pointer only when it wraps a pointer or a component type. Another
    // optional, such as ?i32, takes the fallback and is handled like an aggregate.
    if (t->kind == TYPE_OPTIONAL) {
        const TypeRef *in = ctx ? lwr_resolve_alias(ctx, t->optional.inner) : t->optional.inner;
        return in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE) ? u8(PK_POINTER) : fallback;
    }
    if (t->kind == TYPE_PTR) return PK_POINTER;
    // A string is a primitive here but not a scalar, so it takes the fallback too.
    if (t->kind == TYPE_PRIM && t->prim.prim != TOK_KW_STRING) return PK_SCALAR;
    return fallback;
}

// The identifier a place stands on, through index, field and unwrap steps; null otherwise.
const AstExpr *place_root(const AstExpr *e) {
    // A dereference or a call ends the walk with null: a.b[i]! stands on a, while (*p).x stands on
    // no local name, because its bytes are not in p's own storage.
    while (e && (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD || e->kind == EXPR_UNWRAP))
        e = e->kind == EXPR_INDEX ? e->index.object : e->kind == EXPR_FIELD ? e->field.object : e->unwrap.operand;
    return e && e->kind == EXPR_IDENT ? e : nullptr;
}

PartEntry *root_entry(PartScan *s, const AstExpr *e) {
    const AstExpr *r = place_root(e);
    return r ? ps_find(s, r->ident.name, r->ident.name_len) : nullptr;
}

// Whether the place stands on an entry of kind a or b. Callers that want a single kind pass it
// twice. A name without an entry gives false.
bool root_is(PartScan *s, const AstExpr *e, u8 a, u8 b) {
    const PartEntry *p = root_entry(s, e);
    return p && (p->kind == a || p->kind == b);
}

bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ); }

// Whether the expression's value may come from a by-value parameter or a derived name. Scalar and
// pointer parameters do not count by themselves. Where the walk cannot tell, because of excessive
// depth or an expression kind it does not list, the answer is true, which only makes the scan
// stricter.
bool ps_mentions_param(PartScan *s, const AstExpr *e, u32 depth) {
    if (!e) return false;
    if (depth > kLwrExprDepthMax) return true;
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL: return false;
    case EXPR_IDENT: {
        const PartEntry *p = ps_find(s, e->ident.name, e->ident.name_len);
        return p && (p->kind == PK_PARAM || p->derived);
    }
    case EXPR_CALL: {
        // The result of a call may carry whatever goes into it, so the receiver and the arguments
        // count as mentions.
        const AstExpr *c = e->call.callee;
        if (c && c->kind == EXPR_FIELD && ps_mentions_param(s, c->field.object, depth + 1)) return true;
        for (u32 i = 0; i < e->call.arg_count; i++)
            if (ps_mentions_param(s, e->call.args[i], depth + 1)) return true;
        return false;
    }
    case EXPR_INDEX: return ps_mentions_param(s, e->index.object, depth + 1) || ps_mentions_param(s, e->index.index, depth + 1);
    case EXPR_UNARY: return ps_mentions_param(s, e->unary.operand, depth + 1);
    case EXPR_FIELD: return ps_mentions_param(s, e->field.object, depth + 1);
    case EXPR_CAST: return ps_mentions_param(s, e->cast.expr, depth + 1);
    case EXPR_UNWRAP: return ps_mentions_param(s, e->unwrap.operand, depth + 1);
    case EXPR_BINARY: return ps_mentions_param(s, e->binary.left, depth + 1) || ps_mentions_param(s, e->binary.right, depth + 1);
    case EXPR_IF_EXPR:
        return ps_mentions_param(s, e->if_expr.cond, depth + 1) || ps_mentions_param(s, e->if_expr.then, depth + 1) ||
               ps_mentions_param(s, e->if_expr.else_, depth + 1);
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count; i++)
            if (ps_mentions_param(s, e->builtin.args[i], depth + 1)) return true;
        return false;
    default: return true;
    }
}

void ps_stmt(PartScan *s, const AstStmt *st, u32 depth);
void ps_stmts(PartScan *s, const AstStmt *first, u32 depth);

// An expression read as a value (viewing false) or only looked through (viewing true).
void ps_expr(PartScan *s, const AstExpr *e, bool viewing, u32 depth) {
    if (!e || s->refused) return;
    if (depth > kLwrExprDepthMax) {
        s->refused = 1;
        return;
    }
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL: return;
    case EXPR_IDENT: {
        const PartEntry *p = ps_find(s, e->ident.name, e->ident.name_len);
        // A name without an entry is no local or parameter of this function and passes. A by-value
        // parameter may be read as well; the return and assignment cases control where its value
        // goes.
        if (p && p->kind == PK_LOCAL && !viewing) s->refused = 1;
        return;
    }
    case EXPR_UNARY:
        // An address into a local or a by-value parameter would point into this call's own
        // storage, which ends before the caller reads through the variant's result.
        if (e->unary.op == TOK_AMP && root_is(s, e->unary.operand, PK_LOCAL, PK_PARAM)) {
            s->refused = 1;
            return;
        }
        ps_expr(s, e->unary.operand, e->unary.op == TOK_STAR, depth + 1);
        return;
    case EXPR_UNWRAP: ps_expr(s, e->unwrap.operand, viewing, depth + 1); return;
    case EXPR_IS: ps_expr(s, e->is.expr, true, depth + 1); return;
    case EXPR_CAST: ps_expr(s, e->cast.expr, false, depth + 1); return;
    case EXPR_CALL: {
        const AstExpr *c = e->call.callee;
        if (c && c->kind == EXPR_FIELD) ps_expr(s, c->field.object, false, depth + 1);
        for (u32 i = 0; i < e->call.arg_count; i++) ps_expr(s, e->call.args[i], false, depth + 1);
        return;
    }
    case EXPR_INDEX:
        // An index that is absent or a range makes a slice, which is a view of the storage just as
        // an address is, so it is refused on the same grounds.
        if ((!e->index.index || is_range(e->index.index)) && root_is(s, e->index.object, PK_LOCAL, PK_PARAM)) {
            s->refused = 1;
            return;
        }
        // An element of a local read as a value is refused. The same step on a by-value parameter
        // is allowed, because ps_mentions_param follows its value from there.
        if (!viewing && root_is(s, e->index.object, PK_LOCAL, PK_LOCAL)) {
            s->refused = 1;
            return;
        }
        // The object is only looked through, but the index is evaluated, so a local aggregate used
        // inside the index still refuses.
        ps_expr(s, e->index.object, true, depth + 1);
        ps_expr(s, e->index.index, false, depth + 1);
        return;
    case EXPR_FIELD:
        if (!viewing && root_is(s, e->field.object, PK_LOCAL, PK_LOCAL)) {
            s->refused = 1;
            return;
        }
        ps_expr(s, e->field.object, true, depth + 1);
        return;
    case EXPR_BINARY:
        ps_expr(s, e->binary.left, false, depth + 1);
        ps_expr(s, e->binary.right, false, depth + 1);
        return;
    case EXPR_IF_EXPR:
        ps_expr(s, e->if_expr.cond, false, depth + 1);
        ps_expr(s, e->if_expr.then, false, depth + 1);
        ps_expr(s, e->if_expr.else_, false, depth + 1);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count; i++) ps_expr(s, e->struct_lit.fields[i].value, false, depth + 1);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count; i++) ps_expr(s, e->builtin.args[i], false, depth + 1);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++) ps_expr(s, e->interp.parts[i], false, depth + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++) ps_expr(s, e->array_lit.elems[i], false, depth + 1);
        return;
    case EXPR_OR_BLOCK:
        ps_expr(s, e->or_block.expr, false, depth + 1);
        ps_stmt(s, e->or_block.block, depth + 1);
        return;
    default: s->refused = 1; return;
    }
}

// Sets changed only on the first marking. Without that condition no pass would end unchanged and
// the scan would never settle.
void mark_derived(PartScan *s, PartEntry *p) {
    if (p && !p->derived) {
        p->derived = 1;
        s->changed = 1;
    }
}

void ps_stmt(PartScan *s, const AstStmt *st, u32 depth) {
    if (!st || s->refused) return;
    if (depth > kLwrExprDepthMax) {
        s->refused = 1;
        return;
    }
    LowerCtx *ctx = s->ctx;
    switch (st->kind) {
    case STMT_EXPR: ps_expr(s, st->expr.expr, false, depth + 1); return;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: {
        const AstLetStmt &l = st->let;
        // The name is entered before its initializer is scanned, and a declaration whose type is
        // unknown counts as PK_LOCAL.
        ps_add(s, l.name, l.name_len, ps_kind_of(ctx, l.type, PK_LOCAL));
        ps_expr(s, l.init, false, depth + 1);
        PartEntry *p = ps_find(s, l.name, l.name_len);
        // A scalar is not marked, so a number computed from a by-value parameter does not spoil
        // the pointers later indexed with it.
        if (p && p->kind != PK_SCALAR && l.init && ps_mentions_param(s, l.init, 0)) mark_derived(s, p);
        return;
    }
    case STMT_RETURN: {
        const AstExpr *v = st->return_.value;
        // Only `return *p` can become `return p`. The pointer must not come from a by-value
        // parameter, since what it points at might then end with the call.
        if (v && v->kind == EXPR_UNARY && v->unary.op == TOK_STAR) {
            ps_expr(s, v->unary.operand, true, depth + 1);
            if (ps_mentions_param(s, v->unary.operand, 0)) s->refused = 1;
            return;
        }
        // In a function with an optional result, null has a direct counterpart: the variant
        // returns a null pointer. A bare return or another value refuses.
        if (v && v->kind == EXPR_NULL && s->optional_result) return;
        s->refused = 1;
        return;
    }
    case STMT_IF:
        if (st->if_.comptime) {
            s->refused = 1;
            return;
        }
        ps_expr(s, st->if_.cond, false, depth + 1);
        ps_stmt(s, st->if_.then, depth + 1);
        ps_stmt(s, st->if_.else_, depth + 1);
        return;
    case STMT_WHILE:
        ps_expr(s, st->while_.cond, false, depth + 1);
        ps_stmt(s, st->while_.body, depth + 1);
        return;
    case STMT_BLOCK: ps_stmts(s, st->block.stmts, depth + 1); return;
    case STMT_FOR: {
        if (st->for_.comptime) {
            s->refused = 1;
            return;
        }
        ps_expr(s, st->for_.iterable, false, depth + 1);
        // The loop variable is PK_LOCAL whatever its element type, so the body may look through it
        // but not read it as a value.
        ps_add(s, st->for_.var, st->for_.var_len, PK_LOCAL);
        if (st->for_.idx && st->for_.idx_len) {
            PartEntry *p = ps_find(s, st->for_.idx, st->for_.idx_len);
            // A new index name is a scalar. One that already has an entry keeps its kind.
            if (!p) ps_add(s, st->for_.idx, st->for_.idx_len, PK_SCALAR);
            else if (p->kind != PK_SCALAR && p->kind != PK_PARAM) p->kind = p->kind == PK_LOCAL ? PK_LOCAL : PK_POINTER;
        }
        ps_stmt(s, st->for_.body, depth + 1);
        return;
    }
    case STMT_MATCH:
        ps_expr(s, st->match.value, false, depth + 1);
        for (u32 a = 0; a < st->match.arm_count; a++) {
            const AstMatchArm &arm = st->match.arms[a];
            for (u32 b = 0; b < arm.binding_count; b++) {
                const AstBinding &bd = arm.bindings[b];
                // A binding goes by its alias when it has one, and by the field's name otherwise.
                ps_add(s, bd.as_len ? bd.as : bd.field, bd.as_len ? bd.as_len : bd.field_len, PK_LOCAL);
            }
            ps_stmt(s, arm.body, depth + 1);
        }
        return;
    case STMT_BREAK:
    case STMT_CONTINUE: return;
    case STMT_ASSIGN: {
        const AstExpr *t = st->assign.target, *v = st->assign.value;
        bool mentions = ps_mentions_param(s, v, 0);
        if (t && t->kind == EXPR_IDENT) {
            // A local aggregate is refilled as a whole; a name of no entry is a global.
            PartEntry *p = ps_find(s, t->ident.name, t->ident.name_len);
            // Storing a parameter's value in a name without an entry would put it where later
            // reads are not tracked, so that refuses. Other values may be stored there.
            if ((p && p->kind == PK_LOCAL) || (!p && mentions)) {
                s->refused = 1;
                return;
            }
            if (p && p->kind != PK_SCALAR && mentions) mark_derived(s, p);
        } else if (root_is(s, t, PK_LOCAL, PK_PARAM)) {
            // Writing a derived value into part of an aggregate marks the whole aggregate, because
            // entries are kept per name and not per field.
            if (mentions) mark_derived(s, root_entry(s, t));
        } else if (mentions) {
            // The target is reached through a pointer or has no known root, so no entry could
            // carry the mark.
            s->refused = 1;
            return;
        }
        ps_expr(s, t, true, depth + 1);
        ps_expr(s, v, false, depth + 1);
        return;
    }
    default: s->refused = 1; return;
    }
}

void ps_stmts(PartScan *s, const AstStmt *first, u32 depth) {
    for (const AstStmt *st = first; st && !s->refused; st = st->next) ps_stmt(s, st, depth);
}

// The named struct a function returns (also inside an optional), or null.
const TypeRef *part_struct_return(LowerCtx *ctx, const AstFn *fn, u8 *optional) {
    *optional = 0;
    const TypeRef *t = lwr_resolve_alias(ctx, fn->ret);
    if (t && t->kind == TYPE_OPTIONAL) {
        *optional = 1;
        t = lwr_resolve_alias(ctx, t->optional.inner);
    }
    if (!t || t->kind != TYPE_NAMED || lwr_find_struct(ctx, t->named.name, t->named.name_len) < 0) return nullptr;
    return t;
}

// The function an import stub stands for, through stubs of stubs; null for an extern or when
// the chain is too long.
const AstFn *stub_target(const AstFn *f) {
    // Follows at most sixteen stub links; the function behind the sixteenth is still examined.
    for (u32 step = 0; step <= kStubSteps; step++) {
        if (!f || !f->extern_stub) return f && !f->extern_ ? f : nullptr;
        f = f->stub_origin;
    }
    return nullptr;
}

// A stub qualifies by the body it stands for; the merge binds its twin to that function's.
bool qualifies(LowerCtx *ctx, const AstFn *decl, u8 optional) {
    const AstFn *f = decl->extern_stub ? stub_target(decl) : decl;
    if (!f || f->comptime || f->co || f->co_of || f->asm_ || f->test_intrinsic || f->variadic || f->extern_ || !f->body)
        return false;
    if (decl->comptime || decl->co || decl->co_of || decl->asm_ || decl->test_intrinsic || decl->variadic) return false;
    bool foreign = f != decl;
    // The foreign return type is compared by its spelled kind, as its aliases cannot be resolved
    // here. An alias that hides an optional on one side only disqualifies the function.
    if (foreign && (f->ret && f->ret->kind == TYPE_OPTIONAL) != (optional != 0)) return false;
    // The zeroed allocation gives the empty table and the cleared flags that the scan starts from.
    PartScan *s = static_cast<PartScan *>(std::calloc(1, sizeof(PartScan)));
    if (!s) return false;
    s->ctx = foreign ? nullptr : ctx;
    s->optional_result = optional;
    for (u32 i = 0; i < f->param_count && !s->refused; i++) ps_add(s, f->params[i].name, f->params[i].name_len, ps_kind_of(s->ctx, f->params[i].type, PK_PARAM));
    bool settled = false;
    // Passes repeat because a mark made late in a loop can matter earlier in it. Take `return *q`
    // under a condition, then `q = r`, then `r = v.ptr`, with v a by-value parameter. Pass one
    // marks r, pass two marks q, and pass three refuses at the return.
    for (u32 run = 0; run < kScanRuns && !s->refused; run++) {
        s->changed = 0;
        ps_stmts(s, f->body->kind == STMT_BLOCK ? f->body->block.stmts : f->body, 0);
        if (!s->changed) {
            settled = true;
            break;
        }
    }
    // Running out of passes counts as a refusal: marks were still spreading, so an earlier return
    // may have been judged too early.
    bool ok = settled && !s->refused;
    std::free(s);
    return ok;
}

// The pointer type of a variant's result: a const pointer to the struct, optional when the
// function's result is.
TypeRef *variant_result(LowerCtx *ctx, const AstFn *f, const TypeRef *strct, u8 optional) {
    Arena *arena = ctx->tac->arena;
    TypeRef *p = vesk_arena_new<TypeRef>(arena);
    if (!p) return nullptr;
    p->kind = TYPE_PTR;
    p->pos = f->ret ? f->ret->pos : f->pos;
    // The struct type is shared with the function's own return type, not copied; the cast only
    // drops const to fit the field.
    p->ptr.inner = const_cast<TypeRef *>(strct);
    p->ptr.const_ = 1;
    if (!optional) return p;
    TypeRef *o = vesk_arena_new<TypeRef>(arena);
    if (!o) return nullptr;
    o->kind = TYPE_OPTIONAL;
    o->pos = p->pos;
    o->optional.inner = p;
    return o;
}

// Index expressions a part read may repeat: literals, names and their plain combinations.
bool part_index_plain(const AstExpr *e, u32 depth) {
    if (!e || depth > kChainMax) return false;
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_IDENT: return true;
    // Calls, and indexing inside an index, are not plain: `a[i + 1]` qualifies and `a[next()]`
    // does not.
    case EXPR_BINARY: return !is_range(e) && part_index_plain(e->binary.left, depth + 1) && part_index_plain(e->binary.right, depth + 1);
    case EXPR_FIELD: return part_index_plain(e->field.object, depth + 1);
    case EXPR_CAST: return part_index_plain(e->cast.expr, depth + 1);
    default: return false;
    }
}

bool through_view(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    return t && (t->kind == TYPE_PTR || t->kind == TYPE_SLICE);
}

}  // namespace

// Pairs the AST functions with the TAC functions by position, so it needs both lists in the same
// order. The context's part fields are set only at the end; a failed allocation returns false and
// leaves them untouched.
bool lwr_part_create_variants(LowerCtx *ctx) {
    u32 fns = ctx->tac->fns_count;
    u32 n = 0;
    for (const AstFn *f = ctx->ast->functions; f; f = f->next) n++;
    AstFn **variants = n ? vesk_arena_new_array<AstFn *>(ctx->tac->arena, n) : nullptr;
    if (n && !variants) return false;
    u32 count = 0, index = 0;
    for (const AstFn *f = ctx->ast->functions; f; f = f->next, index++) {
        if (index >= fns) break;
        u8 optional;
        const TypeRef *strct = part_struct_return(ctx, f, &optional);
        if (!strct || !qualifies(ctx, f, optional)) continue;
        AstFn *v = vesk_arena_new<AstFn>(ctx->tac->arena);
        // Five bytes for the suffix and no terminator: "get" with length 3 becomes "get#part" with
        // length 8.
        u32 len = f->name_len + 5;
        char *name = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, len, 1));
        TypeRef *ret = variant_result(ctx, f, strct, optional);
        if (!v || !name || !ret) return false;
        *v = *f;
        std::memcpy(name, f->name, f->name_len);
        std::memcpy(name + f->name_len, "#part", 5);
        v->name = name;
        v->name_len = len;
        v->ret = ret;
        v->next = nullptr;
        // The copy shares the body and parameters of the original, but must not be exported,
        // inlined or emitted under the original's symbol.
        v->export_ = 0;
        v->inline_ = 0;
        v->symbol = nullptr;
        v->symbol_len = 0;
        TacFn *t = tac_fn_create(ctx->tac, name, len, ctx->tac->fns[index].params);
        if (!t) return false;
        // Taken after tac_fn_create, so the reference holds even if adding a function moves the
        // table.
        const TacFn &from = ctx->tac->fns[index];
        t->ret = lwr_resolve_rtype(ctx, ret);
        t->pub = from.pub;
        t->import_stub = from.import_stub;
        t->constant_time = from.constant_time;
        t->receiver = from.receiver;
        t->receiver_len = from.receiver_len;
        for (u32 i = 0; i < from.params; i++) tac_fn_set_reg_type(t, i, i < from.reg_types_cap ? from.reg_types[i] : RT_I64);
        // Both links are stored plus one, leaving zero for "none". With ten functions before, the
        // first variant has index 10, and the count of 11 after its creation is what goes into the
        // original's variant field.
        t->base = index + 1;
        ctx->tac->fns[index].variant = ctx->tac->fns_count;
        variants[count++] = v;
    }
    ctx->part_variants = variants;
    ctx->part_first_fn = fns;
    ctx->part_count = count;
    return true;
}

void lwr_part_lower_variants(LowerCtx *ctx, PartLowerFn lower) {
    u8 flag = 0;
    // The context points at a local flag, so it must be cleared before this function returns. The
    // flag is raised only around one variant's lowering.
    ctx->part_lowering = &flag;
    for (u32 i = 0; i < ctx->part_count; i++) {
        const AstFn *v = ctx->part_variants[i];
        // A stub has no body to lower, but it keeps its slot, because variant i must stay TAC
        // function part_first_fn + i.
        if (v->extern_stub || v->extern_) continue;
        flag = 1;
        lower(ctx, v, ctx->part_first_fn + i);
        flag = 0;
    }
    ctx->part_lowering = nullptr;
}

const AstFn *lwr_part_variant_ast(LowerCtx *ctx, u32 index) {
    // The first comparison comes first because the unsigned subtraction would wrap for a smaller
    // index.
    if (index < ctx->part_first_fn || index - ctx->part_first_fn >= ctx->part_count) return nullptr;
    return ctx->part_variants[index - ctx->part_first_fn];
}

// Lowers `return *p` in a variant as a return of p itself, without loading the struct, and null as
// a zero pointer. False means nothing was emitted and the return takes the ordinary path.
bool lwr_part_lower_return(LowerCtx *ctx, const AstStmt *s) {
    if (!ctx->part_lowering || !*ctx->part_lowering || ctx->inline_fn >= 0) return false;
    const AstExpr *v = s->return_.value;
    u32 p;
    if (v && v->kind == EXPR_UNARY && v->unary.op == TOK_STAR) p = lwr_lower_expr(ctx, v->unary.operand);
    else if (v && v->kind == EXPR_NULL) p = lwr_emit_const(ctx, 0, RT_PTR, s->pos);
    else return false;
    lwr_emit_return_exit(ctx, -1, false, i32(p), s->pos);
    return true;
}

// Reads a place inside a call's struct result through the callee's variant, so that only that
// place is read or copied, not the whole struct. Each false return comes before the place is
// lowered, which lets the caller fall back to the ordinary way.
bool lwr_lower_part_read(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    if (!ctx->part_count || ctx->part_callee || ctx->comptime) return false;
    const AstExpr *chain[kChainMax];
    u32 n = 0;
    const AstExpr *x = e;
    while (x && (x->kind == EXPR_FIELD || x->kind == EXPR_INDEX)) {
        if (n == kChainMax) return false;
        if (x->kind == EXPR_INDEX && (!x->index.index || is_range(x->index.index) || !part_index_plain(x->index.index, 0))) return false;
        // The chain runs from the outermost access inwards: `get(i).pos.x` gives .x, then .pos,
        // and leaves x at the call.
        chain[n++] = x;
        x = x->kind == EXPR_FIELD ? x->field.object : x->index.object;
    }
    const AstExpr *unwrap = nullptr;
    if (x && x->kind == EXPR_UNWRAP && x->unwrap.unwrap_form == UNWRAP_OPTIONAL) {
        unwrap = x;
        x = x->unwrap.operand;
    }
    if (!n || !x || x->kind != EXPR_CALL) return false;
    u8 method = 0;
    i32 f = lwr_resolve_callee(ctx, x->call.callee, &method);
    if (f < 0 || !ctx->tac->fns[f].variant) return false;
    const AstFn *v = lwr_part_variant_ast(ctx, ctx->tac->fns[f].variant - 1);
    if (!v) return false;
    // The accesses between the call and the place read the struct's own bytes.
    for (u32 i = 0; i + 1 < n; i++)
        if (through_view(ctx, chain[i]->kind == EXPR_FIELD ? chain[i]->field.object : chain[i]->index.object)) return false;
    const TypeRef *place = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (!place || place->kind == TYPE_OPTIONAL || lwr_resolve_rtype(ctx, place) == RT_VOID) return false;
    const TypeRef *vr = lwr_resolve_alias(ctx, v->ret);
    // An optional result must be unwrapped and a plain one must not be: `find(k)!.x` and
    // `get(i).x` match, the mixed forms fall back.
    if ((vr && vr->kind == TYPE_OPTIONAL) != (unwrap != nullptr)) return false;

    const AstExpr *top = e;
    if (unwrap) {
        // The unwrap takes the variant's optional pointer: a null check, no pair. The struct
        // travels as its address either way, so the value keeps its struct type.
        Arena *arena = ctx->tac->arena;
        AstExpr *u = vesk_arena_new<AstExpr>(arena);
        if (!u) return false;
        *u = *unwrap;
        u->unwrap.unwrap_form = UNWRAP_POINTER;
        AstExpr *inner = u;
        // Rebuilds the accesses from the innermost out on copies, leaving the original tree
        // unchanged. For `find(k)!.pos.x`, .pos is placed on the new unwrap, then .x on that, and
        // .x becomes top.
        for (u32 i = n; i-- > 0;) {
            AstExpr *c = vesk_arena_new<AstExpr>(arena);
            if (!c) return false;
            *c = *chain[i];
            if (c->kind == EXPR_FIELD) c->field.object = inner;
            else c->index.object = inner;
            inner = c;
        }
        top = inner;
    }
    // Marks this one call by the address of its callee node, which the copied unwrap still leads
    // to. While it is set, part reads nested in the arguments are turned down. It must be cleared
    // afterwards, or later part reads would be turned down too.
    ctx->part_callee = x->call.callee;
    u32 r = lwr_lower_expr(ctx, top);
    ctx->part_callee = nullptr;
    VKind k;
    lwr_vkind_of_type(&k, ctx, place);
    // A wide value is still an address inside memory the callee pointed to, so it is copied. A
    // managed copy owns memory of its own and is registered as a temporary.
    if (lwr_vkind_is_wide(&k)) {
        r = lwr_emit_copy_value(ctx, r, &k, e->pos);
        if (lwr_vkind_managed(ctx, &k)) lwr_temp_push(ctx, r, &k);
    }
    *out = r;
    return true;
}

// Whether obj, after at most one unwrap, is the very call being lowered as a part read. Nodes are
// compared by address, so another call of the same function does not match.
bool lwr_part_borrowed(const LowerCtx *ctx, const AstExpr *obj) {
    if (!ctx->part_callee || !obj) return false;
    if (obj->kind == EXPR_UNWRAP) obj = obj->unwrap.operand;
    return obj && obj->kind == EXPR_CALL && obj->call.callee == ctx->part_callee;
}
