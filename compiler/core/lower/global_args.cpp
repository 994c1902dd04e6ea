// Global arguments: whether a place is global memory, whether a type may view other memory,
// whether a function writes outside its locals (a conservative scan of its body, memoised per
// module), and the copies of global arguments that these facts call for. Every answer leans
// to "yes" where the scan cannot tell.
#include "lower/global_args.h"

#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/stmt.h"

namespace {

// Types nested deeper than this count as possibly viewing. may_view_at starts at depth 0 and gives
// up at depth 9, which also ends the walk of a type that leads back to itself.
constexpr u32 kTypeDepthMax = 8;
// The 513th name of one body makes the function count as writing, so a huge function costs extra
// copies rather than a wrong answer.
constexpr u32 kScanNames = 512;
// Longest chain of fields and elements that local_target follows in one assignment target. A
// longer one is treated as not local.
constexpr u32 kPlaceSteps = 32;

// Memo states of one function. WS_BUSY marks a scan still running further up the call stack.
// fn_may_write reads it as "writes", which is what ends recursion.
enum WriteState : u8 { WS_NONE = 0, WS_BUSY = 1, WS_LOCAL = 2, WS_WRITES = 3 };

// Walks the type by value, looking for a part that could point at memory the value does not own.
// lwr_call_copies_globals asks this of return types, because a result that keeps a view of an
// argument must not be given a temporary copy.
bool may_view_at(LowerCtx *ctx, const TypeRef *t, u32 depth) {
    if (depth > kTypeDepthMax) return true;
    t = lwr_resolve_alias(ctx, t);
    if (!t) return true;
    switch (t->kind) {
    case TYPE_PRIM:
    case TYPE_FNPTR: return false;
    case TYPE_ARRAY: return may_view_at(ctx, t->array.elem, depth + 1);
    case TYPE_OPTIONAL: return may_view_at(ctx, t->optional.inner, depth + 1);
    // Either side may carry the view. The error type is optional and is skipped when absent.
    case TYPE_FALLIBLE: return may_view_at(ctx, t->fallible.ok, depth + 1) || (t->fallible.err && may_view_at(ctx, t->fallible.err, depth + 1));
    case TYPE_NAMED: {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t);
        // A named type that comes out as void, a pointer or a slice gives no fields to inspect, so
        // the answer is yes.
        if (k.kind == RT_VOID || k.kind == RT_PTR || k.kind == RT_SLICE) return true;
        if (k.kind == RT_STRUCT && k.struct_idx >= 0) {
            const StructLayout &s = ctx->structs[k.struct_idx];
            // A struct with a drop hook counts as not viewing whatever its fields hold, so this
            // test has to come before the field walk.
            if (s.drop_hook >= 0) return false;
            // Without recorded field types there is nothing to prove the absence of a view.
            if (!s.field_types) return true;
            for (u32 f = 0; f < s.field_count; f++)
                if (may_view_at(ctx, s.field_types[f], depth + 1)) return true;
            return false;
        }
        if (k.kind == RT_TAGGED && k.tagged_idx >= 0) {
            const TaggedLayout &g = ctx->taggeds[k.tagged_idx];
            // The active variant is unknown here, so one viewing field in one variant is enough
            // for yes.
            for (u32 v = 0; v < g.variant_count; v++)
                for (u32 f = 0; f < g.variants[v].field_count; f++)
                    if (may_view_at(ctx, g.variants[v].fields[f].type, depth + 1)) return true;
            return false;
        }
        return false;
    }
    // Pointers and slices land here, together with kinds the switch does not name. A new type kind
    // therefore counts as viewing until it gets a case.
    default: return true;
    }
}

// A range used as an index produces a slice of the object, not one of its elements. The callers
// treat a missing index the same way, so they test for null next to this call.
bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ); }

// Names carry a length and need no terminator. Two empty names are equal without their pointers
// being read, so null with length 0 is accepted.
bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

struct ScanName {
    const char *name;
    u32 len;
    const TypeRef *type;
};

// State of one write scan. It has to start zeroed, since count and writes are not set by hand.
// Once writes is true it stays true, and the walkers stop early on it.
struct WriteScan {
    LowerCtx *ctx;
    const AstFn *fn;  // null: the arguments of a call in the function being lowered
    ScanName names[kScanNames];
    u32 count;
    bool writes;
};

bool fn_may_write(LowerCtx *ctx, const AstFn *f);

// Keeps count within the table: a full table turns into the answer "writes" instead of dropping
// the name. Empty names, such as a loop index that was not given, are ignored.
void add_name(WriteScan *s, const char *name, u32 len, const TypeRef *type) {
    if (!name || !len) return;
    if (s->count == kScanNames) {
        s->writes = true;
        return;
    }
    s->names[s->count++] = ScanName{name, len, type};
}

// A known local: the declared type through `type` (null when it has none); false otherwise.
bool known_local(WriteScan *s, const char *name, u32 len, const TypeRef **type) {
    // While call arguments are scanned no table is filled. The names in scope are those of the
    // function being lowered, so its live local entries answer instead.
    if (!s->fn) {
        const LocalEntry *l = lwr_find_local_entry(s->ctx, name, len);
        if (!l) return false;
        *type = l->decl_type;
        return true;
    }
    // Newest entry first, so a later declaration hides an earlier one of the same name.
    for (u32 i = s->count; i-- > 0;)
        if (same(s->names[i].name, s->names[i].len, name, len)) {
            *type = s->names[i].type;
            return true;
        }
    return false;
}

// Asks about the whole module rather than the operand types. One struct with an operator method
// makes the scan treat binary expressions as writing, even between plain integers.
bool module_has_op_methods(LowerCtx *ctx) {
    for (u32 r = 0; r < ctx->struct_count; r++)
        for (u32 k = 0; k < kOpSlotCount; k++)
            if (ctx->structs[r].ops[k].count > 0) return true;
    return false;
}

// The declarations of a body, so that assignments to them are known to stay local.
void collect_decls(WriteScan *s, const AstStmt *st, u32 depth);

// Reaches the block only when it is the outermost expression of an initialiser or expression
// statement. Names declared in deeper blocks stay uncollected, so an assignment to one of them
// counts as a write.
void collect_or_block(WriteScan *s, const AstExpr *e, u32 depth) {
    if (e && e->kind == EXPR_OR_BLOCK) collect_decls(s, e->or_block.block, depth + 1);
}

// Runs to the end before scan_stmts starts, so the table is complete when targets are judged. It
// is flat: nothing is removed when a block closes, and a name declared in an inner block counts
// for the whole body. local_target makes up for that with its check against globals.
void collect_decls(WriteScan *s, const AstStmt *first, u32 depth) {
    if (depth > kLwrExprDepthMax) {
        s->writes = true;
        return;
    }
    for (const AstStmt *st = first; st && !s->writes; st = st->next) {
        switch (st->kind) {
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST:
            add_name(s, st->let.name, st->let.name_len, st->let.type);
            collect_or_block(s, st->let.init, depth);
            break;
        case STMT_EXPR: collect_or_block(s, st->expr.expr, depth); break;
        case STMT_IF:
            collect_decls(s, st->if_.then, depth + 1);
            collect_decls(s, st->if_.else_, depth + 1);
            break;
        case STMT_WHILE: collect_decls(s, st->while_.body, depth + 1); break;
        case STMT_FOR:
            // Loop variables are recorded without a type, as the statement carries none here.
            // Assigning to the whole variable is then judged by name alone.
            add_name(s, st->for_.var, st->for_.var_len, nullptr);
            add_name(s, st->for_.idx, st->for_.idx_len, nullptr);
            collect_decls(s, st->for_.body, depth + 1);
            break;
        case STMT_MATCH:
            for (u32 a = 0; a < st->match.arm_count; a++) {
                const AstMatchArm &arm = st->match.arms[a];
                for (u32 b = 0; b < arm.binding_count; b++) {
                    const AstBinding &bd = arm.bindings[b];
                    // A renamed binding is known in the arm by its new name, an unrenamed one by
                    // the name of the field.
                    add_name(s, bd.as_len ? bd.as : bd.field, bd.as_len ? bd.as_len : bd.field_len, nullptr);
                }
                collect_decls(s, arm.body, depth + 1);
            }
            break;
        case STMT_BLOCK: collect_decls(s, st->block.stmts, depth + 1); break;
        case STMT_DEFER: collect_decls(s, st->defer.stmt, depth + 1); break;
        case STMT_ERRDEFER: collect_decls(s, st->errdefer.stmt, depth + 1); break;
        default: break;
        }
    }
}

void scan_stmts(WriteScan *s, const AstStmt *first, u32 depth);

// Sets s->writes when evaluating the expression could change memory outside the function's locals.
// Merely reading a name, field or element is no write, so those cases just descend into their
// parts.
void scan_expr(WriteScan *s, const AstExpr *e, u32 depth) {
    if (!e || s->writes) return;
    if (depth > kLwrExprDepthMax) {
        s->writes = true;
        return;
    }
    LowerCtx *ctx = s->ctx;
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL:
    case EXPR_IDENT:
    case EXPR_TYPE_EXPR: return;
    case EXPR_BINARY:
        // An operator method may write anything.
        if (module_has_op_methods(ctx)) {
            s->writes = true;
            return;
        }
        scan_expr(s, e->binary.left, depth + 1);
        scan_expr(s, e->binary.right, depth + 1);
        return;
    case EXPR_UNARY:
        // Of the unary operators only minus is checked against operator methods. The others go
        // straight on to their operand.
        if (e->unary.op == TOK_MINUS && module_has_op_methods(ctx)) {
            s->writes = true;
            return;
        }
        scan_expr(s, e->unary.operand, depth + 1);
        return;
    case EXPR_FIELD: scan_expr(s, e->field.object, depth + 1); return;
    case EXPR_CAST: scan_expr(s, e->cast.expr, depth + 1); return;
    case EXPR_IS: scan_expr(s, e->is.expr, depth + 1); return;
    case EXPR_UNWRAP: scan_expr(s, e->unwrap.operand, depth + 1); return;
    case EXPR_INDEX:
        scan_expr(s, e->index.object, depth + 1);
        scan_expr(s, e->index.index, depth + 1);
        return;
    case EXPR_OR_RETURN:
        scan_expr(s, e->or_return.expr, depth + 1);
        scan_expr(s, e->or_return.return_val, depth + 1);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count; i++) scan_expr(s, e->struct_lit.fields[i].value, depth + 1);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++) scan_expr(s, e->interp.parts[i], depth + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++) scan_expr(s, e->array_lit.elems[i], depth + 1);
        return;
    case EXPR_OR_BLOCK:
        scan_expr(s, e->or_block.expr, depth + 1);
        scan_stmts(s, e->or_block.block, depth + 1);
        return;
    case EXPR_IF_EXPR:
        scan_expr(s, e->if_expr.cond, depth + 1);
        scan_expr(s, e->if_expr.then, depth + 1);
        scan_expr(s, e->if_expr.else_, depth + 1);
        return;
    case EXPR_BUILTIN: {
        const char *n = e->builtin.name;
        u32 len = e->builtin.name_len;
        // These four builtins write nothing themselves, so only their arguments matter. A builtin
        // missing from this list counts as writing, including newly added ones.
        if (!same(n, len, "trap", 4) && !same(n, len, "sizeof", 6) && !same(n, len, "assert", 6) && !same(n, len, "alignof", 7)) {
            s->writes = true;
            return;
        }
        for (u32 i = 0; i < e->builtin.arg_count; i++) scan_expr(s, e->builtin.args[i], depth + 1);
        return;
    }
    case EXPR_CALL: {
        const AstExpr *c = e->call.callee;
        const TypeRef *unused;
        // The callee must be a plain name that is not a local. A local in this position holds a
        // function value whose target is unknown, and a field callee is a method or a stored
        // function.
        if (!c || c->kind != EXPR_IDENT || known_local(s, c->ident.name, c->ident.name_len, &unused)) {
            s->writes = true;
            return;
        }
        i32 f = lwr_find_fn(ctx, c->ident.name, c->ident.name_len);
        // The order matters: a failed lookup gives a negative index, which must not reach the two
        // later calls. fn_may_write then scans the callee's own body, so the analysis follows the
        // call graph.
        if (f < 0 || lwr_fn_is_method(ctx, f) || fn_may_write(ctx, lwr_get_ast_fn(ctx, f))) {
            s->writes = true;
            return;
        }
        for (u32 i = 0; i < e->call.arg_count; i++) scan_expr(s, e->call.args[i], depth + 1);
        return;
    }
    // An expression kind without a case counts as writing. Give a new kind its own case if it
    // should not force copies.
    default: s->writes = true; return;
    }
}

// An assignment's target stays local: a known local that is no global name, or a chain of
// struct fields and array elements held by value in one.
bool local_target(WriteScan *s, const AstExpr *t) {
    // Holds the path from the outside in: for a.b[2], steps[0] is the index and steps[1] is the
    // field b, while t ends at the identifier a.
    const AstExpr *steps[kPlaceSteps];
    u32 n = 0;
    while (t && (t->kind == EXPR_FIELD || t->kind == EXPR_INDEX)) {
        if (n == kPlaceSteps) return false;
        steps[n++] = t;
        t = t->kind == EXPR_FIELD ? t->field.object : t->index.object;
    }
    if (!t || t->kind != EXPR_IDENT) return false;
    const TypeRef *type = nullptr;
    if (!known_local(s, t->ident.name, t->ident.name_len, &type)) return false;
    // The name table ignores scopes, so a body may assign to global n before an inner block
    // declares its own n. A name that is also a global is therefore refused. Arguments are looked
    // up among live locals and need no such test.
    if (s->fn && lwr_find_global(s->ctx, t->ident.name, t->ident.name_len) >= 0) return false;
    // Replays the path from the root outwards, tracking the type at each step. In a.b[2], a must
    // be a struct with field b, and b must be an array. A pointer or slice on the way fails both
    // tests, since the memory behind it may not be local. Assigning to a pointer field itself
    // still passes.
    for (u32 i = n; i-- > 0;) {
        const TypeRef *r = lwr_resolve_alias(s->ctx, type);
        if (!r) return false;
        const AstExpr *x = steps[i];
        if (x->kind == EXPR_INDEX) {
            // An element of something other than an array, or a range of elements, may lie in
            // memory outside the local.
            if (r->kind != TYPE_ARRAY || !x->index.index || is_range(x->index.index)) return false;
            type = r->array.elem;
            continue;
        }
        i32 row = r->kind == TYPE_NAMED ? lwr_find_struct(s->ctx, r->named.name, r->named.name_len) : -1;
        i32 f = row >= 0 && s->ctx->structs[row].field_types ? lwr_struct_field_index(s->ctx, row, x->field.name, x->field.name_len) : -1;
        if (f < 0) return false;
        type = s->ctx->structs[row].field_types[f];
    }
    return true;
}

void scan_stmt(WriteScan *s, const AstStmt *st, u32 depth) {
    if (!st || s->writes) return;
    if (depth > kLwrExprDepthMax) {
        s->writes = true;
        return;
    }
    switch (st->kind) {
    case STMT_EXPR: scan_expr(s, st->expr.expr, depth + 1); return;
    case STMT_RETURN: scan_expr(s, st->return_.value, depth + 1); return;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: scan_expr(s, st->let.init, depth + 1); return;
    case STMT_IF:
        scan_expr(s, st->if_.cond, depth + 1);
        scan_stmt(s, st->if_.then, depth + 1);
        scan_stmt(s, st->if_.else_, depth + 1);
        return;
    case STMT_WHILE:
        scan_expr(s, st->while_.cond, depth + 1);
        scan_stmt(s, st->while_.body, depth + 1);
        return;
    case STMT_FOR:
        scan_expr(s, st->for_.iterable, depth + 1);
        scan_stmt(s, st->for_.body, depth + 1);
        return;
    case STMT_MATCH:
        scan_expr(s, st->match.value, depth + 1);
        for (u32 a = 0; a < st->match.arm_count; a++) scan_stmt(s, st->match.arms[a].body, depth + 1);
        return;
    case STMT_BLOCK: scan_stmts(s, st->block.stmts, depth + 1); return;
    case STMT_DEFER: scan_stmt(s, st->defer.stmt, depth + 1); return;
    case STMT_ERRDEFER: scan_stmt(s, st->errdefer.stmt, depth + 1); return;
    case STMT_BREAK:
    case STMT_CONTINUE: return;
    case STMT_ASSIGN:
        // A local target is still scanned afterwards, because an index inside it can contain a
        // call that writes.
        if (!local_target(s, st->assign.target)) {
            s->writes = true;
            return;
        }
        scan_expr(s, st->assign.target, depth + 1);
        scan_expr(s, st->assign.value, depth + 1);
        return;
    // Statement kinds without a case count as writing, as in scan_expr.
    default: s->writes = true; return;
    }
}

void scan_stmts(WriteScan *s, const AstStmt *first, u32 depth) {
    // Siblings share one depth; it grows with nesting only, so a long flat body does not reach the
    // limit.
    for (const AstStmt *st = first; st && !s->writes; st = st->next) scan_stmt(s, st, depth);
}

// Finds or adds the entry of f. The returned pointer is good only until the next insertion:
// growing (64, 128, 256 entries and so on) moves the states to a new array, and a write through an
// old pointer would miss the live one. Null means the arena had no room.
u8 *memo_state(LowerCtx *ctx, const AstFn *f) {
    for (u32 i = 0; i < ctx->write_count; i++)
        if (ctx->write_fns[i] == f) return &ctx->write_states[i];
    if (ctx->write_count == ctx->write_cap) {
        u32 cap = ctx->write_cap ? ctx->write_cap * 2 : 64;
        const AstFn **fns = vesk_arena_new_array<const AstFn *>(ctx->tac->arena, cap);
        u8 *states = vesk_arena_new_array<u8>(ctx->tac->arena, cap);
        if (!fns || !states) return nullptr;
        if (ctx->write_count) {
            std::memcpy(fns, ctx->write_fns, sizeof(*fns) * ctx->write_count);
            std::memcpy(states, ctx->write_states, ctx->write_count);
        }
        ctx->write_fns = fns;
        ctx->write_states = states;
        ctx->write_cap = cap;
    }
    ctx->write_fns[ctx->write_count] = f;
    ctx->write_states[ctx->write_count] = WS_NONE;
    return &ctx->write_states[ctx->write_count++];
}

bool fn_may_write(LowerCtx *ctx, const AstFn *f) {
    // Functions with no ordinary body to scan are assumed to write, and so are methods, which have
    // a receiver.
    if (!f || !f->body || f->extern_ || f->extern_stub || f->asm_ || f->comptime || f->receiver) return true;
    u8 *state = memo_state(ctx, f);
    if (!state) return true;
    // A busy entry means f calls itself, directly or through others. If A calls B and B calls A, B
    // finds A busy and is recorded as writing, and A then inherits that answer.
    if (*state != WS_NONE) return *state != WS_LOCAL;
    *state = WS_BUSY;
    // The table of 512 names takes about 12 KB on a 64-bit host, and one scan is live for each
    // function on the current call path. Heap memory keeps deep call chains off the stack, and
    // calloc gives the zeroed start that the scan relies on.
    WriteScan *s = static_cast<WriteScan *>(std::calloc(1, sizeof(WriteScan)));
    if (!s) {
        *state = WS_WRITES;
        return true;
    }
    s->ctx = ctx;
    s->fn = f;
    // Parameters count as locals, so assigning to one is no outside write. Writing through a
    // pointer parameter is still caught by the type walk in local_target.
    for (u32 i = 0; i < f->param_count; i++) add_name(s, f->params[i].name, f->params[i].name_len, f->params[i].type);
    collect_decls(s, f->body->kind == STMT_BLOCK ? f->body->block.stmts : f->body, 0);
    scan_stmts(s, f->body->kind == STMT_BLOCK ? f->body->block.stmts : f->body, 0);
    bool writes = s->writes;
    std::free(s);
    // The memo may have moved while the body's callees were analysed.
    if (u8 *now = memo_state(ctx, f)) *now = writes ? WS_WRITES : WS_LOCAL;
    return writes;
}

bool reached(LowerCtx *ctx, const AstExpr *e, bool *view);

// A place a callee may reach whose value lives in memory (a stored optional too), to be copied
// before such a call, with its value kind. A value that owns memory (a string, a struct holding
// one) read through a pointer, a slice or a walk's view is handed over as it was: its copy would
// allocate for every such argument, also in programs that have no allocator (a UEFI application
// walking a table of strings).
bool global_wide(LowerCtx *ctx, const AstExpr *e, VKind *k) {
    bool view = false;
    // The view flag says how the place was reached. A managed value found through a view is left
    // alone, while one named directly as a global or shared local is copied.
    if (!reached(ctx, e, &view)) return false;
    const TypeRef *t = lwr_expr_type_ref(ctx, e);
    if (!t) return false;
    lwr_vkind_of_type(k, ctx, t);
    if (view && lwr_vkind_managed(ctx, k)) return false;
    // A stored optional travels as its address, whatever its payload.
    return lwr_vkind_is_wide(k) || (k->kind == RT_OPTIONAL && k->payload_kind);
}

// The shared list: names a call reaches both by value and by reference, or whose address or a
// view is kept. A call collects the roots of its arguments with a by-reference flag; a name
// collected twice with the flag at least once is shared.
struct Root {
    const char *name;
    u32 len;
    bool by_ref;
};

// State of the walk that fills the shared list for one function body. Once failed is set, the walk
// stops and lwr_local_shared answers yes for all names.
struct ShareScan {
    LowerCtx *ctx;
    WalkStack<Root> *call;  // the innermost call's collection, or null
    bool failed;
};

// Strips fields and single-element indexes down to the variable they start from: a.b[2] gives a. A
// range such as a[1..3] gives null, because share_expr records that as a kept view itself.
const AstExpr *root_ident(const AstExpr *e) {
    while (e && (e->kind == EXPR_FIELD || (e->kind == EXPR_INDEX && e->index.index && !is_range(e->index.index))))
        e = e->kind == EXPR_FIELD ? e->field.object : e->index.object;
    return e && e->kind == EXPR_IDENT ? e : nullptr;
}

// Adds a name once to the current body's list. The text is not copied, so the syntax tree that
// holds it has to outlive the list.
void mark_shared(LowerCtx *ctx, const char *name, u32 len) {
    for (u32 i = 0; i < ctx->shared_count; i++)
        if (same(ctx->shared_names[i], ctx->shared_lens[i], name, len)) return;
    if (ctx->shared_count == ctx->shared_cap) {
        u32 cap = ctx->shared_cap ? ctx->shared_cap * 2 : 16;
        const char **names = vesk_arena_new_array<const char *>(ctx->tac->arena, cap);
        u32 *lens = vesk_arena_new_array<u32>(ctx->tac->arena, cap);
        if (!names || !lens) return;
        if (ctx->shared_count) {
            std::memcpy(names, ctx->shared_names, sizeof(*names) * ctx->shared_count);
            std::memcpy(lens, ctx->shared_lens, sizeof(*lens) * ctx->shared_count);
        }
        ctx->shared_names = names;
        ctx->shared_lens = lens;
        ctx->shared_cap = cap;
    }
    ctx->shared_names[ctx->shared_count] = name;
    ctx->shared_lens[ctx->shared_count++] = len;
}

// A root kept by reference: into the enclosing call's collection, else the list.
void keep_root(ShareScan *s, const AstExpr *e) {
    const AstExpr *r = root_ident(e);
    if (!r) return;
    // Inside a call a reference is only noted, because f(&x) alone is harmless; sharing needs a
    // second mention of x in the same call. Outside a call the reference is kept, for instance in
    // a variable, so the name is shared at once.
    if (s->call) s->call->push(Root{r->ident.name, r->ident.name_len, true});
    else mark_shared(s->ctx, r->ident.name, r->ident.name_len);
}

// Whether argument i may hand over a reference. An unresolved callee, a method, an argument beyond
// the declared parameters or an unresolved type all answer yes.
bool arg_by_ref(LowerCtx *ctx, const AstExpr *call, u32 i) {
    const AstExpr *c = call->call.callee;
    if (!c || c->kind != EXPR_IDENT) return true;
    i32 f = lwr_find_fn(ctx, c->ident.name, c->ident.name_len);
    const AstFn *fn = f >= 0 && !lwr_fn_is_method(ctx, f) ? lwr_get_ast_fn(ctx, f) : nullptr;
    if (!fn || i >= fn->param_count) return true;
    const TypeRef *t = lwr_resolve_alias(ctx, fn->params[i].type);
    return !t || t->kind == TYPE_PTR || t->kind == TYPE_SLICE;
}

void share_stmts(ShareScan *s, const AstStmt *first, u32 depth);

// Walks an expression to find locals that a callee could see under two names. Calls collect the
// roots of their arguments; taking an address or a range outside a call marks the root directly.
void share_expr(ShareScan *s, const AstExpr *e, u32 depth) {
    if (!e || s->failed) return;
    if (depth > kLwrExprDepthMax) {
        s->failed = true;
        return;
    }
    switch (e->kind) {
    case EXPR_FIELD: share_expr(s, e->field.object, depth + 1); return;
    case EXPR_CAST: share_expr(s, e->cast.expr, depth + 1); return;
    case EXPR_IS: share_expr(s, e->is.expr, depth + 1); return;
    case EXPR_UNWRAP: share_expr(s, e->unwrap.operand, depth + 1); return;
    case EXPR_UNARY:
        if (e->unary.op == TOK_AMP) keep_root(s, e->unary.operand);
        share_expr(s, e->unary.operand, depth + 1);
        return;
    case EXPR_BINARY:
        share_expr(s, e->binary.left, depth + 1);
        share_expr(s, e->binary.right, depth + 1);
        return;
    case EXPR_IF_EXPR:
        share_expr(s, e->if_expr.cond, depth + 1);
        share_expr(s, e->if_expr.then, depth + 1);
        share_expr(s, e->if_expr.else_, depth + 1);
        return;
    case EXPR_INDEX:
        // A range, or an index left out, makes a slice that views the object, so its root counts
        // as kept by reference.
        if (!e->index.index || is_range(e->index.index)) keep_root(s, e->index.object);
        share_expr(s, e->index.object, depth + 1);
        share_expr(s, e->index.index, depth + 1);
        return;
    case EXPR_OR_RETURN:
        share_expr(s, e->or_return.expr, depth + 1);
        share_expr(s, e->or_return.return_val, depth + 1);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count; i++) share_expr(s, e->struct_lit.fields[i].value, depth + 1);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count; i++) share_expr(s, e->builtin.args[i], depth + 1);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++) share_expr(s, e->interp.parts[i], depth + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++) share_expr(s, e->array_lit.elems[i], depth + 1);
        return;
    case EXPR_OR_BLOCK:
        share_expr(s, e->or_block.expr, depth + 1);
        share_stmts(s, e->or_block.block, depth + 1);
        return;
    case EXPR_CALL: {
        // Each call gets its own collection. The enclosing one must be put back before this
        // function returns, or later roots would land in a dead stack object.
        WalkStack<Root> roots;
        WalkStack<Root> *outer = s->call;
        s->call = &roots;
        const AstExpr *c = e->call.callee;
        if (c && c->kind == EXPR_FIELD) {
            // The receiver counts as a reference without looking at how the method takes it. In
            // v.add(v) the name v is collected twice, so v becomes shared.
            if (const AstExpr *r = root_ident(c->field.object)) roots.push(Root{r->ident.name, r->ident.name_len, true});
            share_expr(s, c->field.object, depth + 1);
        }
        for (u32 i = 0; i < e->call.arg_count; i++) {
            if (const AstExpr *r = root_ident(e->call.args[i])) roots.push(Root{r->ident.name, r->ident.name_len, arg_by_ref(s->ctx, e, i)});
            share_expr(s, e->call.args[i], depth + 1);
        }
        s->call = outer;
        if (roots.failed) s->failed = true;
        for (u32 i = 0; i < roots.count; i++) {
            u32 seen = 0;
            bool by_ref = false;
            // The inner loop also meets entry i itself, so seen is at least 1. For f(x, &x) the
            // entries are x by value and x by reference: seen is 2 and by_ref is true, so x is
            // shared. For f(x, x) with value parameters by_ref stays false and nothing is marked.
            for (u32 j = 0; j < roots.count; j++)
                if (same(roots.items[i].name, roots.items[i].len, roots.items[j].name, roots.items[j].len)) {
                    seen++;
                    by_ref = by_ref || roots.items[j].by_ref;
                }
            if (seen >= 2 && by_ref) mark_shared(s->ctx, roots.items[i].name, roots.items[i].len);
        }
        // The roots also belong to the enclosing call, whose result may depend on them. In f(x,
        // g(&x)) the inner call sees x once, and only the outer collection holds both mentions.
        if (outer)
            for (u32 i = 0; i < roots.count; i++) outer->push(roots.items[i]);
        return;
    }
    default: return;
    }
}

void share_stmt(ShareScan *s, const AstStmt *st, u32 depth) {
    if (!st || s->failed) return;
    if (depth > kLwrExprDepthMax) {
        s->failed = true;
        return;
    }
    switch (st->kind) {
    case STMT_EXPR: share_expr(s, st->expr.expr, depth + 1); return;
    case STMT_RETURN: share_expr(s, st->return_.value, depth + 1); return;
    case STMT_LET:
    case STMT_VAR: {
        const TypeRef *t = lwr_resolve_alias(s->ctx, st->let.type);
        // A variable declared as a pointer or slice may view its initialiser even where no address
        // operator is written, so the root is kept here as well.
        if (t && (t->kind == TYPE_PTR || t->kind == TYPE_SLICE)) keep_root(s, st->let.init);
        share_expr(s, st->let.init, depth + 1);
        return;
    }
    case STMT_CONST: share_expr(s, st->let.init, depth + 1); return;
    case STMT_IF:
        share_expr(s, st->if_.cond, depth + 1);
        share_stmt(s, st->if_.then, depth + 1);
        share_stmt(s, st->if_.else_, depth + 1);
        return;
    case STMT_WHILE:
        share_expr(s, st->while_.cond, depth + 1);
        share_stmt(s, st->while_.body, depth + 1);
        return;
    case STMT_FOR:
        share_expr(s, st->for_.iterable, depth + 1);
        share_stmt(s, st->for_.body, depth + 1);
        return;
    case STMT_MATCH:
        share_expr(s, st->match.value, depth + 1);
        for (u32 a = 0; a < st->match.arm_count; a++) share_stmt(s, st->match.arms[a].body, depth + 1);
        return;
    case STMT_BLOCK: share_stmts(s, st->block.stmts, depth + 1); return;
    case STMT_DEFER: share_stmt(s, st->defer.stmt, depth + 1); return;
    case STMT_ERRDEFER: share_stmt(s, st->errdefer.stmt, depth + 1); return;
    case STMT_ASSIGN:
        share_expr(s, st->assign.target, depth + 1);
        share_expr(s, st->assign.value, depth + 1);
        return;
    default: return;
    }
}

void share_stmts(ShareScan *s, const AstStmt *first, u32 depth) {
    for (const AstStmt *st = first; st && !s->failed; st = st->next) share_stmt(s, st, depth);
}

}  // namespace

// Builds the list on the first question about a body and reuses it while ctx->body stays the same.
// shared_done is 1 for a complete list and 2 for a failed walk. Matching is by name, so two locals
// of one name in a body share an answer.
bool lwr_local_shared(LowerCtx *ctx, const char *name, u32 len) {
    const AstStmt *body = ctx->body;
    if (!ctx->shared_done || ctx->shared_body != body) {
        ctx->shared_body = body;
        ctx->shared_count = 0;
        ShareScan s{ctx, nullptr, false};
        share_stmts(&s, body && body->kind == STMT_BLOCK ? body->block.stmts : body, 0);
        // A walk that could not finish leaves every local in doubt.
        ctx->shared_done = s.failed ? 2 : 1;
    }
    if (ctx->shared_done == 2) return true;
    for (u32 i = 0; i < ctx->shared_count; i++)
        if (same(ctx->shared_names[i], ctx->shared_lens[i], name, len)) return true;
    return false;
}

bool lwr_type_may_view(LowerCtx *ctx, const TypeRef *t) { return may_view_at(ctx, t, 0); }

namespace {

// Whether the expression's value is a pointer or a slice: what it reaches may be anywhere.
bool reaches_anywhere(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    return !t || t->kind == TYPE_PTR || t->kind == TYPE_SLICE;
}

// lwr_expr_global_place, with *view set when the answer rests on a pointer, a slice or a walk's
// element view rather than on a global or a shared local named in the place.
bool reached(LowerCtx *ctx, const AstExpr *e, bool *view) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_IDENT: {
        // Locals are looked up before globals, so a local that hides a global is judged as a
        // local.
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) {
            // A walk's element views its array in place, or memory a slice reaches.
            if (l->viewed) {
                const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, l->viewed));
                *view = true;
                // An element walked out of an array is reachable exactly when the array is. Over a
                // slice, or with an unknown type, the answer is yes.
                return !t || t->kind != TYPE_ARRAY || reached(ctx, l->viewed, view);
            }
            return lwr_local_shared(ctx, e->ident.name, e->ident.name_len);
        }
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        // A global with a comp_idx of 0 or more does not count as global memory here.
        return g >= 0 && ctx->globals[g].comp_idx < 0;
    }
    case EXPR_UNARY:
        if (e->unary.op != TOK_STAR) return false;
        *view = true;
        return true;
    case EXPR_UNWRAP: return reached(ctx, e->unwrap.operand, view);
    case EXPR_FIELD: {
        const AstExpr *o = e->field.object;
        // This comes before the name lookups: once the object is a pointer or slice, the field may
        // lie in memory that others reach, whatever variable it was read from.
        if (o && reaches_anywhere(ctx, o)) {
            *view = true;
            return true;
        }
        // An object that is no local may be the first half of a dotted global name. For cfg.limit
        // the lookup uses 3 + 1 + 5 = 9 characters. A joined name of 256 or more skips the lookup
        // and is judged as an ordinary field.
        if (o && o->kind == EXPR_IDENT && !lwr_find_local_entry(ctx, o->ident.name, o->ident.name_len)) {
            char name[256];
            u32 n = o->ident.name_len + 1 + e->field.name_len;
            if (n < sizeof name) {
                std::memcpy(name, o->ident.name, o->ident.name_len);
                name[o->ident.name_len] = '.';
                std::memcpy(name + o->ident.name_len + 1, e->field.name, e->field.name_len);
                i32 g = lwr_find_global(ctx, name, n);
                if (g >= 0) return ctx->globals[g].comp_idx < 0;
            }
        }
        // Otherwise the field shares its object's fate, provided the object is a struct, whose
        // fields lie inside it.
        if (!reached(ctx, o, view)) return false;
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, o));
        return t && t->kind == TYPE_NAMED && lwr_find_struct(ctx, t->named.name, t->named.name_len) >= 0;
    }
    case EXPR_INDEX: {
        // A range yields a new slice value, not a stored place that could be copied.
        if (!e->index.index || is_range(e->index.index)) return false;
        if (reaches_anywhere(ctx, e->index.object)) {
            *view = true;
            return true;
        }
        if (!reached(ctx, e->index.object, view)) return false;
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->index.object));
        return t && t->kind == TYPE_ARRAY;
    }
    default: return false;
    }
}

}  // namespace

bool lwr_expr_global_place(LowerCtx *ctx, const AstExpr *e) {
    bool view = false;
    return reached(ctx, e, &view);
}

// True unless both the callee's body and the argument expressions are shown to write only locals.
// The arguments matter too: a later one may change a global that an earlier one has already named.
bool lwr_call_may_write_globals(LowerCtx *ctx, const AstFn *fn, const AstExpr *call) {
    if (!fn || fn->receiver || fn_may_write(ctx, fn) || !call || call->kind != EXPR_CALL) return true;
    WriteScan *s = static_cast<WriteScan *>(std::calloc(1, sizeof(WriteScan)));
    if (!s) return true;
    // fn stays null from calloc, which makes known_local use the local entries of the function
    // being lowered.
    s->ctx = ctx;
    for (u32 i = 0; i < call->call.arg_count && !s->writes; i++) scan_expr(s, call->call.args[i], 0);
    bool writes = s->writes;
    std::free(s);
    return writes;
}

namespace {

bool any_arg_global_wide(LowerCtx *ctx, const AstExpr *call) {
    VKind k;
    for (u32 i = 0; i < call->call.arg_count; i++)
        if (global_wide(ctx, call->call.args[i], &k)) return true;
    return false;
}

}  // namespace

// Decides whether a direct call needs copies, cheapest test first. An argument must name reachable
// wide memory, the result must not be able to view it, and the callee must possibly write. Without
// the copy, a callee that overwrites the global would see its own parameter change.
bool lwr_call_copies_globals(LowerCtx *ctx, const AstFn *fn, const AstExpr *call, bool method) {
    if (!fn || !call || call->kind != EXPR_CALL) return false;
    VKind k;
    bool marked = any_arg_global_wide(ctx, call);
    const AstExpr *c = call->call.callee;
    // A receiver taken by value is an argument like the others. One taken by pointer is meant to
    // refer to the original and is not considered.
    if (!marked && method && !fn->receiver_ptr && c && c->kind == EXPR_FIELD) marked = global_wide(ctx, c->field.object, &k);
    if (!marked) return false;
    // A view the result keeps of the argument would dangle once a copy is dropped.
    if (fn->ret && lwr_type_may_view(ctx, fn->ret)) return false;
    // fn_may_write answers yes for functions with a receiver anyway, so methods skip the scan.
    if (method) return true;
    return lwr_call_may_write_globals(ctx, fn, call);
}

// The target behind a function pointer is unknown, so there is no body to scan and a reachable
// wide argument is enough. Extern function types are left out, and a result that may view its
// argument rules the copy out as in a direct call.
bool lwr_indirect_call_copies_globals(LowerCtx *ctx, const TypeRef *fnptr, const AstExpr *call) {
    if (!fnptr || fnptr->kind != TYPE_FNPTR || fnptr->fnptr.extern_ || !call || call->kind != EXPR_CALL) return false;
    if (fnptr->fnptr.ret && lwr_type_may_view(ctx, fnptr->fnptr.ret)) return false;
    return any_arg_global_wide(ctx, call);
}

// Lowers one argument and returns the register of its private copy. kTacNoReg means that nothing
// was emitted, so the caller still has to lower the argument itself.
u32 lwr_global_arg_copy(LowerCtx *ctx, const AstExpr *arg, const TypeRef *param) {
    VKind g;
    if (!arg || !global_wide(ctx, arg, &g)) return kTacNoReg;
    const TypeRef *pt = lwr_resolve_alias(ctx, param);
    // Slices and pointers are views by design: they are passed as they are.
    if (pt && (pt->kind == TYPE_SLICE || pt->kind == TYPE_PTR)) return kTacNoReg;
    VKind pk, payload;
    bool wrapped = false;
    if (pt) {
        lwr_vkind_of_type(&pk, ctx, pt);
        // A value given for an optional parameter travels as the payload of a pair: the copy.
        lwr_vkind_payload(&payload, &pk);
        // Wrapped means a plain value meets an optional parameter with the same payload kind. Any
        // other mismatch of kinds needs a conversion and gets no copy here.
        wrapped = pk.kind == RT_OPTIONAL && g.kind != RT_OPTIONAL && payload.kind == g.kind;
        if (pk.kind != g.kind && !wrapped) return kTacNoReg;
    }
    // An optional of another payload kind is read into a pair of the parameter's first.
    u32 v = pt && g.kind == RT_OPTIONAL ? lwr_lower_optional_as(ctx, arg, &pk) : lwr_lower_expr(ctx, arg);
    u32 copy = g.kind == RT_OPTIONAL || lwr_vkind_managed(ctx, &g) ? lwr_emit_copy_value(ctx, v, &g, arg->pos)
                                                                    : lwr_emit_sret_copy(ctx, v, lwr_vkind_size(ctx, &g), arg->pos);
    // The copy of a managed value owns memory of its own, so it is registered as a temporary.
    // Plain values were copied by size and need no such entry.
    if (lwr_vkind_managed(ctx, &g)) lwr_temp_push(ctx, copy, &g);
    // The tag 1 marks the optional as present, with the copy as its payload.
    return wrapped ? lwr_emit_tag_pair(ctx, 1, copy, arg->pos) : copy;
}
