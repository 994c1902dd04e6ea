// For-loop index proofs. A counting loop from a non-negative literal up to (not including) the
// "len" of a collection local proves indexing that collection by the loop variable in bounds,
// unless something in the body or the function could change the collection or its length.
#include "lower/index_proofs.h"

#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/lookup.h"

namespace {

// Decides what a for loop's header lets its body assume and records it on the context, as a
// variable and collection pair or as a variable's constant bounds. The pair needs two runs of one
// walker: over the loop body, watching both names, and over the whole function, gathering names
// that a pointer or method call may change. The second result is cached per function body and also
// answers lwr_local_may_alias. A form the walker cannot read or a failed allocation counts against
// the proof.
constexpr i64 kRangeMax = i64(1) << 40;

bool same(const char *a, u32 alen, const char *b, u32 blen) {
    // Zero lengths skip memcmp, so two empty names match even when their pointers are null.
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

// What a body walk watches: the collection, and the loop variable.
struct Watch {
    const char *coll;
    u32 coll_len;
    const char *var;
    u32 var_len;
};

bool pv_hits(const Watch &w, const char *name, u32 len) {
    return same(name, len, w.coll, w.coll_len) || same(name, len, w.var, w.var_len);
}

// The names an expression would spoil: the identifier under a `&`, or the object of a method
// call; null otherwise.
const AstExpr *spoiled_name(const AstExpr *e) {
    // Once x has had its address taken, later code can write it through the pointer without naming
    // it, so the taking itself is what counts.
    if (e->kind == EXPR_UNARY && e->unary.op == TOK_AMP && e->unary.operand && e->unary.operand->kind == EXPR_IDENT)
        return e->unary.operand;
    if (e->kind == EXPR_CALL && e->call.callee && e->call.callee->kind == EXPR_FIELD && e->call.callee->field.object &&
        e->call.callee->field.object->kind == EXPR_IDENT)
        return e->call.callee->field.object;
    return nullptr;
}

struct Item {
    const AstStmt *s;  // a statement chain, or null
    const AstExpr *e;  // an expression, or null
};

// The walk over statements and expressions, on a heap stack so that any depth is walked. With
// a watch it fails at anything that touches the watched names; without one (the whole
// function) `spoil` receives the spoiled names and only a form the walk does not understand
// fails.
template <typename Spoil>
bool walk(const AstStmt *body, const Watch *w, Spoil spoil) {
    WalkStack<Item> stack;
    stack.push(Item{body, nullptr});
    Item it;
    // Without a watch nothing shadows, so the whole-function walk passes over declarations and
    // plain assignments and reports only the names that spoiled_name finds.
    auto shadows = [&](const char *name, u32 len) { return w && name && pv_hits(*w, name, len); };
    auto expr = [&](const AstExpr *e) {
        if (e) stack.push(Item{nullptr, e});
    };
    auto stmts = [&](const AstStmt *s) {
        if (s) stack.push(Item{s, nullptr});
    };
    while (stack.pop(&it)) {
        if (it.s) {
            const AstStmt *s = it.s;
            // Pushed before the statement's own parts, so those are popped and walked first while
            // the rest of the chain waits underneath.
            if (s->next) stack.push(Item{s->next, nullptr});
            switch (s->kind) {
            case STMT_EXPR: expr(s->expr.expr); break;
            case STMT_RETURN: expr(s->return_.value); break;
            case STMT_LET:
            case STMT_VAR:
            case STMT_CONST:
                // Proofs go by name, so a new local that reuses a watched name would make later
                // uses in the body mean something else.
                if (shadows(s->let.name, s->let.name_len)) return false;
                expr(s->let.init);
                break;
            case STMT_IF:
                expr(s->if_.cond);
                stmts(s->if_.then);
                stmts(s->if_.else_);
                break;
            case STMT_WHILE:
                expr(s->while_.cond);
                stmts(s->while_.body);
                break;
            case STMT_FOR:
                if (shadows(s->for_.var, s->for_.var_len) || shadows(s->for_.idx, s->for_.idx_len)) return false;
                expr(s->for_.iterable);
                stmts(s->for_.body);
                break;
            case STMT_MATCH:
                expr(s->match.value);
                for (u32 i = 0; i < s->match.arm_count; i++) {
                    const AstMatchArm &arm = s->match.arms[i];
                    for (u32 b = 0; b < arm.binding_count; b++)
                        if (shadows(arm.bindings[b].field, arm.bindings[b].field_len) || shadows(arm.bindings[b].as, arm.bindings[b].as_len))
                            return false;
                    stmts(arm.body);
                }
                break;
            case STMT_BLOCK: stmts(s->block.stmts); break;
            case STMT_DEFER: stmts(s->defer.stmt); break;
            case STMT_ERRDEFER: stmts(s->errdefer.stmt); break;
            case STMT_BREAK:
            case STMT_CONTINUE: break;
            case STMT_ASSIGN: {
                const AstExpr *t = s->assign.target;
                // Only a bare name as the target is a hit: xs = ys may change the length, while
                // xs[i] = v writes an element and is just walked as an expression.
                if (t && t->kind == EXPR_IDENT && shadows(t->ident.name, t->ident.name_len)) return false;
                expr(t);
                expr(s->assign.value);
                break;
            }
            default: return false;  // compile-time match, emit, @vesk, yield
            }
            // After a failed push some part of the body is missing from the stack, and going on
            // could report success for code that was not read.
            if (stack.failed) return false;
            continue;
        }
        const AstExpr *e = it.e;
        if (const AstExpr *name = spoiled_name(e)) {
            if (w) {
                if (pv_hits(*w, name->ident.name, name->ident.name_len)) return false;
            } else if (!spoil(name->ident.name, name->ident.name_len)) {
                return false;
            }
        }
        switch (e->kind) {
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_STRING:
        case EXPR_COLOR:
        case EXPR_BOOL:
        case EXPR_NULL:
        case EXPR_IDENT:
        case EXPR_TYPE_EXPR: break;
        case EXPR_UNARY: expr(e->unary.operand); break;
        case EXPR_CALL:
            expr(e->call.callee);
            for (u32 i = 0; i < e->call.arg_count; i++) expr(e->call.args[i]);
            break;
        case EXPR_BINARY:
            expr(e->binary.right);
            expr(e->binary.left);
            break;
        case EXPR_INDEX:
            expr(e->index.index);
            expr(e->index.object);
            break;
        case EXPR_PIPE:
            expr(e->pipe.right);
            expr(e->pipe.left);
            break;
        case EXPR_OR_RETURN:
            expr(e->or_return.return_val);
            expr(e->or_return.expr);
            break;
        case EXPR_IF_EXPR:
            expr(e->if_expr.else_);
            expr(e->if_expr.then);
            expr(e->if_expr.cond);
            break;
        case EXPR_FIELD: expr(e->field.object); break;
        case EXPR_CAST: expr(e->cast.expr); break;
        case EXPR_IS: expr(e->is.expr); break;
        case EXPR_UNWRAP: expr(e->unwrap.operand); break;
        case EXPR_STRUCT_LIT:
            for (u32 i = 0; i < e->struct_lit.field_count; i++) expr(e->struct_lit.fields[i].value);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = 0; i < e->array_lit.elem_count; i++) expr(e->array_lit.elems[i]);
            break;
        case EXPR_INTERP:
            for (u32 i = 0; i < e->interp.part_count; i++) expr(e->interp.parts[i]);
            break;
        case EXPR_BUILTIN:
            for (u32 i = 0; i < e->builtin.arg_count; i++) expr(e->builtin.args[i]);
            break;
        case EXPR_OR_BLOCK:
            stmts(e->or_block.block);
            expr(e->or_block.expr);
            break;
        default: return false;  // dispatch, asynchronous call, error node
        }
        if (stack.failed) return false;
    }
    return true;
}

bool name_spoiled(const LowerCtx *ctx, const char *name, u32 len) {
    for (u32 i = 0; i < ctx->proof_bad_count; i++)
        if (same(ctx->proof_bad[i], ctx->proof_bad_lens[i], name, len)) return true;
    return false;
}

// One walk per function: which collections it spoils, and whether it holds a form that breaks
// every proof. Later loops of the same function read the answer.
void scan_function(LowerCtx *ctx) {
    // The body pointer is the cache key, so the answer stands until lowering moves to another
    // body; changes made to the same tree after the scan are not seen.
    if (ctx->proof_body == ctx->body) return;
    ctx->proof_body = ctx->body;
    ctx->proof_bad_count = 0;
    Arena *arena = ctx->tac->arena;
    bool complete = walk(ctx->body, nullptr, [&](const char *name, u32 len) {
        if (name_spoiled(ctx, name, len)) return true;
        if (ctx->proof_bad_count == ctx->proof_bad_cap) {
            // Capacity goes 0, 16, 32 and so on. It is raised only after both arrays have grown,
            // so a failure halfway leaves a capacity that both can hold.
            u32 cap = ctx->proof_bad_cap ? ctx->proof_bad_cap * 2 : 16;
            auto *names = static_cast<const char **>(vesk_arena_realloc(arena, ctx->proof_bad, ctx->proof_bad_cap * sizeof(char *),
                                                                        cap * sizeof(char *), alignof(char *)));
            if (!names) return false;
            ctx->proof_bad = names;
            auto *lens = static_cast<u32 *>(vesk_arena_realloc(arena, ctx->proof_bad_lens, ctx->proof_bad_cap * sizeof(u32),
                                                                cap * sizeof(u32), alignof(u32)));
            if (!lens) return false;
            ctx->proof_bad_lens = lens;
            ctx->proof_bad_cap = cap;
        }
        ctx->proof_bad[ctx->proof_bad_count] = name;
        ctx->proof_bad_lens[ctx->proof_bad_count++] = len;
        return true;
    });
    // A list cut short proves nothing about the names absent from it, so this flag overrides it:
    // lwr_local_may_alias then answers true for every name and lwr_for_proves_index refuses every
    // loop of the function.
    ctx->proof_body_bad = complete ? 0 : 1;
}

}  // namespace

bool lwr_local_may_alias(LowerCtx *ctx, const char *name, u32 len) {
    scan_function(ctx);
    return ctx->proof_body_bad || name_spoiled(ctx, name, len);
}

namespace {

// Constants nest only as deep as a program writes them by hand; deeper is no constant.
constexpr u32 kConstDepthMax = 64;

// Folds by recursion over plus and minus down to literals, negated literals and named constants.
// The value in out counts only when the result is true, since a refused literal has already been
// stored there.
bool const_int_at(LowerCtx *ctx, const AstExpr *e, i64 *out, u32 depth) {
    if (!e || depth > kConstDepthMax) return false;
    switch (e->kind) {
    // A literal above the i64 range is a u64, whose number no i64 holds.
    case EXPR_INT:
        *out = i64(e->int_lit.value);
        return !e->int_lit.above_i64;
    case EXPR_IDENT: {
        // A local hides a module constant of the same name and its value is not known here, so
        // this test must come before the search of the constants.
        if (lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) return false;
        for (const AstConst *c = ctx->ast->consts; c; c = c->next) {
            if (!same(c->name, c->name_len, e->ident.name, e->ident.name_len)) continue;
            // Only a constant given directly as a literal counts: with A set to 8, A - 1 folds to
            // 7, but a constant whose own initialiser is A - 1 is refused.
            if (!c->init || c->init->kind != EXPR_INT || c->init->int_lit.above_i64) return false;
            *out = i64(c->init->int_lit.value);
            return true;
        }
        return false;
    }
    case EXPR_BINARY: {
        if (e->binary.op != TOK_PLUS && e->binary.op != TOK_MINUS) return false;
        i64 a, b;
        if (!const_int_at(ctx, e->binary.left, &a, depth + 1) || !const_int_at(ctx, e->binary.right, &b, depth + 1)) return false;
        // Both operands must lie within 2^40 of zero, so the sum or difference stays within 2^41
        // and cannot overflow an i64.
        if (a < -kRangeMax || a > kRangeMax || b < -kRangeMax || b > kRangeMax) return false;
        *out = e->binary.op == TOK_PLUS ? a + b : a - b;
        return true;
    }
    case EXPR_UNARY:
        if (e->unary.op != TOK_MINUS || !e->unary.operand || e->unary.operand->kind != EXPR_INT) return false;
        *out = i64(0 - u64(e->unary.operand->int_lit.value));
        return true;
    default: return false;
    }
}

bool pure_place_at(const AstExpr *e, u32 depth) {
    for (; e && depth <= kConstDepthMax; depth++) {
        switch (e->kind) {
        case EXPR_IDENT: return true;
        case EXPR_UNARY:
            if (e->unary.op != TOK_STAR) return false;
            e = e->unary.operand;
            break;
        case EXPR_FIELD: e = e->field.object; break;
        case EXPR_UNWRAP: e = e->unwrap.operand; break;
        case EXPR_INDEX:
            if (!e->index.index || (e->index.index->kind != EXPR_INT && !pure_place_at(e->index.index, depth + 1))) return false;
            e = e->index.object;
            break;
        default: return false;
        }
    }
    // A missing operand or a chain past the depth limit ends here and counts as not pure.
    return false;
}

}  // namespace

bool const_int_of(LowerCtx *ctx, const AstExpr *e, i64 *out) { return const_int_at(ctx, e, out, 0); }

bool lwr_for_proves_index(LowerCtx *ctx, const AstStmt *s) {
    if (!ctx->body || ctx->proven_count >= kLwrProvenMax) return false;
    if (s->for_.comptime || s->for_.idx_len) return false;
    const AstExpr *it = s->for_.iterable;
    if (!it || it->kind != EXPR_BINARY || it->binary.op != TOK_DOTDOT) return false;
    const AstExpr *lo = it->binary.left, *hi = it->binary.right;
    // A literal of 2^63 or more turns negative in the cast and is refused too; 0..xs.len and
    // 3..xs.len both pass.
    if (!lo || lo->kind != EXPR_INT || i64(lo->int_lit.value) < 0) return false;
    if (!hi || hi->kind != EXPR_FIELD || !same(hi->field.name, hi->field.name_len, "len", 3)) return false;
    const AstExpr *coll = hi->field.object;
    if (!coll || coll->kind != EXPR_IDENT) return false;
    const LocalEntry *l = lwr_find_local_entry(ctx, coll->ident.name, coll->ident.name_len);
    // A field called len bounds an index only on these types. A struct local with a len field of
    // its own says nothing about indexing, so it is refused.
    if (!l || !(l->is_slice || l->rtype == RT_SLICE || l->rtype == RT_STRING || (l->rtype == RT_ARRAY && l->array_count > 0)))
        return false;
    Watch w{coll->ident.name, coll->ident.name_len, s->for_.var, s->for_.var_len};
    if (!walk(s->for_.body, &w, [](const char *, u32) { return true; })) return false;
    // The body walk alone is not enough: an address taken before the loop could still be used
    // inside it to change the collection. The scan in turn ignores reassignment and shadowing,
    // which the body walk catches.
    scan_function(ctx);
    if (ctx->proof_body_bad || name_spoiled(ctx, coll->ident.name, coll->ident.name_len)) return false;
    // Pushed only after every check has passed, so a false return leaves the table as it was and
    // there is nothing to pop.
    ctx->proven[ctx->proven_count++] = ProvenPair{s->for_.var, s->for_.var_len, coll->ident.name, coll->ident.name_len};
    return true;
}

bool lwr_for_ranges_var(LowerCtx *ctx, const AstStmt *s) {
    if (ctx->ranged_count >= kLwrProvenMax || s->for_.comptime || s->for_.idx_len || !s->for_.var_len) return false;
    const AstExpr *it = s->for_.iterable;
    if (!it || it->kind != EXPR_BINARY || (it->binary.op != TOK_DOTDOT && it->binary.op != TOK_DOTDOTEQ)) return false;
    i64 lo, end;
    if (!const_int_of(ctx, it->binary.left, &lo) || !const_int_of(ctx, it->binary.right, &end)) return false;
    i64 hi = end;
    if (it->binary.op == TOK_DOTDOT) {
        // Subtracting one from INT64_MIN would overflow, and a range that ends before it holds no
        // value anyway.
        if (end == INT64_MIN) return false;
        // Stored bounds are inclusive: 0..10 gives 0 to 9, while 0..=10 keeps 10 as its upper
        // bound.
        hi = end - 1;
    }
    // An empty range such as 5..5, where hi is 4 and lo is 5, registers nothing, so a stored range
    // has lo no greater than hi.
    if (hi < lo) return false;
    ctx->ranged[ctx->ranged_count++] = RangedVar{s->for_.var, s->for_.var_len, lo, hi};
    return true;
}

bool for_pure_place(const AstExpr *e) { return pure_place_at(e, 0); }
