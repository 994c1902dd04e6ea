// Moves: a local whose value is handed on for the last time gives it away instead of being
// copied, and is then left out of its scope's drops. The scans below count the mentions of a
// name and note the mentions that could keep a view of the local (aliasing) and those under an
// `or` (control flow that may leave before the move).
#include "lower/moves.h"

#include <cstring>

#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/expr_types.h"
#include "lower/lookup.h"
#include "lower/services.h"

namespace {

// Decides at lowering time whether a local's value can be given away, by scanning the AST around
// the use. lwr_try_move_local looks at the statement being lowered, the statements since the
// declaration and those after it, and changes the local's drop state only when every check passes.
// The statement scans recurse through nested bodies and hand expressions to scan_expr, which
// gathers its findings in a Scan. Whatever the scans do not understand is reported as aliasing, so
// doubt leads to a copy and not to a move.
struct Scan {
    u32 mentions;
    bool aliasing;
    bool under_or;
    bool members;  // the name is a member's: x.name mentions it, a bare name does not
};

// A node waiting to be visited, with the context its parent gave it: whether its value may be kept
// as a view, and whether it sits under an `or`.
struct Item {
    const AstExpr *e;
    bool viewing;
    bool under_or;
};

// Two empty names are equal without a memcmp, so their pointers are not read.
bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

// Whether the argument at position i of the call sits where the callee may keep a view: a
// slice or pointer parameter, or any argument of a callee this lowering cannot see.
bool viewing_arg(LowerCtx *ctx, const AstExpr *call, u32 i) {
    u8 method = 0;
    i32 f = lwr_resolve_callee(ctx, call->call.callee, &method);
    const AstFn *fn = f >= 0 ? lwr_get_ast_fn(ctx, f) : nullptr;
    if (!fn) return true;
    // For a method the receiver is parameter 0, so the arguments shift by one: argument 0 of
    // x.f(a) is checked against parameter 1.
    u32 p = i + (method ? 1 : 0);
    if (p >= fn->param_count) return true;
    const TypeRef *t = lwr_resolve_alias(ctx, fn->params[p].type);
    return !t || t->kind == TYPE_SLICE || t->kind == TYPE_PTR;
}

// Indexing with a range gives a slice into the object, not an element of it.
bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ); }

// Walks the expression with an explicit stack instead of recursion. The flags travel down from
// parent to child, so for &s.f the address operator marks the field access as viewing, the field
// passes that on to s, and s is counted as one aliasing mention. Results are added to out, which
// the caller must have initialised.
void scan_expr(LowerCtx *ctx, const AstExpr *root, const char *name, u32 len, bool viewing, Scan *out) {
    WalkStack<Item> stack;
    stack.push(Item{root, viewing, false});
    Item it;
    while (stack.pop(&it)) {
        const AstExpr *e = it.e;
        if (!e) continue;
        bool v = it.viewing, o = it.under_or;
        auto push = [&](const AstExpr *x, bool view) { stack.push(Item{x, view, o}); };
        switch (e->kind) {
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_STRING:
        case EXPR_COLOR:
        case EXPR_BOOL:
        case EXPR_NULL:
        case EXPR_TYPE_EXPR:
        case EXPR_ERROR: break;
        case EXPR_IDENT:
            if (!out->members && same(e->ident.name, e->ident.name_len, name, len)) {
                out->mentions++;
                if (v) out->aliasing = true;
                if (o) out->under_or = true;
            }
            break;
        case EXPR_BINARY:
            push(e->binary.left, false);
            push(e->binary.right, false);
            break;
        // Taking an address makes a view of the operand; other operators pass on what their own
        // context asked for.
        case EXPR_UNARY: push(e->unary.operand, e->unary.op == TOK_AMP || v); break;
        case EXPR_CALL: {
            const AstExpr *callee = e->call.callee;
            // The receiver of a method call counts as viewed, whatever the method does with it.
            if (callee && callee->kind == EXPR_FIELD) push(callee->field.object, true);
            else push(callee, false);
            for (u32 i = 0; i < e->call.arg_count; i++) push(e->call.args[i], viewing_arg(ctx, e, i));
            break;
        }
        case EXPR_INDEX:
            // a[1..3] keeps a view of a, while a[i] is a view only when its surroundings are, as
            // in &a[i]. The index itself is just read.
            push(e->index.object, is_range(e->index.index) || v);
            push(e->index.index, false);
            break;
        case EXPR_FIELD:
            if (out->members && same(e->field.name, e->field.name_len, name, len)) {
                out->mentions++;
                if (v) out->aliasing = true;
            }
            push(e->field.object, v);
            break;
        case EXPR_IS: push(e->is.expr, v); break;
        case EXPR_UNWRAP: push(e->unwrap.operand, v); break;
        case EXPR_CAST: push(e->cast.expr, true); break;
        case EXPR_PIPE:
            push(e->pipe.left, true);
            push(e->pipe.right, true);
            break;
        case EXPR_STRUCT_LIT:
            for (u32 i = 0; i < e->struct_lit.field_count; i++) push(e->struct_lit.fields[i].value, false);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = 0; i < e->array_lit.elem_count; i++) push(e->array_lit.elems[i], false);
            break;
        case EXPR_INTERP:
            for (u32 i = 0; i < e->interp.part_count; i++) push(e->interp.parts[i], false);
            break;
        case EXPR_BUILTIN:
            for (u32 i = 0; i < e->builtin.arg_count; i++) push(e->builtin.args[i], true);
            break;
        case EXPR_DISPATCH:
            push(e->dispatch.object, true);
            for (u32 i = 0; i < e->dispatch.arg_count; i++) push(e->dispatch.args[i], true);
            break;
        case EXPR_IF_EXPR:
            // The condition is only tested, but either branch can become the value, so both
            // branches inherit the viewing flag.
            push(e->if_expr.cond, false);
            push(e->if_expr.then, v);
            push(e->if_expr.else_, v);
            break;
        case EXPR_OR_RETURN:
            // Both sides are marked, since the failing path can leave the function before the
            // value has been handed on.
            stack.push(Item{e->or_return.expr, v, true});
            stack.push(Item{e->or_return.return_val, false, true});
            break;
        case EXPR_OR_BLOCK: {
            Scan inner{};
            stack.push(Item{e->or_block.expr, v, true});
            // A member's mentions in a handler block are not told apart: it counts as keeping one.
            if (out->members) out->aliasing = true;
            else lwr_scan_stmt(ctx, e->or_block.block, name, len, &inner.mentions, &inner.aliasing);
            out->mentions += inner.mentions;
            out->aliasing = out->aliasing || inner.aliasing;
            if (inner.mentions) out->under_or = true;
            break;
        }
        default:
            // A construct not listed (an async call, a new kind) may keep anything it names.
            out->aliasing = true;
            break;
        }
        // After a failed push part of the expression would go unvisited and the count could be too
        // low, so the scan answers with aliasing and stops.
        if (stack.failed) {
            out->aliasing = true;
            return;
        }
    }
}

// A declaration's initialiser is a view when the declared type keeps one.
bool viewing_decl(LowerCtx *ctx, const AstStmt *s) {
    if (s->kind == STMT_CONST) return true;
    const TypeRef *t = lwr_resolve_alias(ctx, s->let.type);
    if (!t) return false;
    // An optional is looked through once, so an optional slice counts as a view just as a slice
    // does.
    if (t->kind == TYPE_OPTIONAL) t = lwr_resolve_alias(ctx, t->optional.inner);
    return t && (t->kind == TYPE_PTR || t->kind == TYPE_SLICE || t->kind == TYPE_COMPONENT_TYPE);
}

// The source of an assignment is a view unless the target is a plain local that is neither a
// slice nor a pointer.
bool viewing_assign(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    // Storing into a field, an element or through a pointer may outlive the current scope, so it
    // counts as keeping a view.
    if (!t || t->kind != EXPR_IDENT) return true;
    const LocalEntry *l = lwr_find_local_entry(ctx, t->ident.name, t->ident.name_len);
    return !l || l->is_slice || l->rtype == RT_PTR;
}

// Declared ahead because scan_one and scan_list call each other for nested bodies.
void scan_one(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len, Scan *out);

void scan_list(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len, Scan *out) {
    if (s && s->kind == STMT_BLOCK) s = s->block.stmts;
    for (; s; s = s->next) scan_one(ctx, s, name, len, out);
}

void scan_one(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len, Scan *out) {
    switch (s->kind) {
    case STMT_EXPR: scan_expr(ctx, s->expr.expr, name, len, false, out); break;
    case STMT_RETURN: scan_expr(ctx, s->return_.value, name, len, false, out); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: scan_expr(ctx, s->let.init, name, len, viewing_decl(ctx, s), out); break;
    case STMT_ASSIGN:
        // The target is scanned as well, so x = x has two mentions and cannot pass as a single
        // plain use.
        scan_expr(ctx, s->assign.target, name, len, false, out);
        scan_expr(ctx, s->assign.value, name, len, viewing_assign(ctx, s), out);
        break;
    case STMT_IF:
        scan_expr(ctx, s->if_.cond, name, len, false, out);
        scan_list(ctx, s->if_.then, name, len, out);
        scan_list(ctx, s->if_.else_, name, len, out);
        break;
    case STMT_WHILE:
        scan_expr(ctx, s->while_.cond, name, len, false, out);
        scan_list(ctx, s->while_.body, name, len, out);
        break;
    case STMT_FOR:
        // The iterated value is treated as viewed, because the loop body works on its elements;
        // the value of a match is treated the same way for its arms.
        scan_expr(ctx, s->for_.iterable, name, len, true, out);
        scan_list(ctx, s->for_.body, name, len, out);
        break;
    case STMT_MATCH:
        scan_expr(ctx, s->match.value, name, len, true, out);
        for (u32 i = 0; i < s->match.arm_count; i++) scan_list(ctx, s->match.arms[i].body, name, len, out);
        break;
    case STMT_BLOCK: scan_list(ctx, s, name, len, out); break;
    case STMT_BREAK:
    case STMT_CONTINUE: break;
    case STMT_DEFER:
    case STMT_ERRDEFER: {
        // A deferred statement runs later than its place in the list, so one mention inside it
        // already counts as keeping the local, however plain the use is.
        Scan inner{};
        scan_one(ctx, s->kind == STMT_DEFER ? s->defer.stmt : s->errdefer.stmt, name, len, &inner);
        out->mentions += inner.mentions;
        if (inner.mentions || inner.aliasing) out->aliasing = true;
        break;
    }
    default: out->aliasing = true; break;
    }
}

// Aliasing counts even with no mention, since an unlisted construct sets it without its names
// having been looked at.
bool scan_mentions(const Scan &s) { return s.mentions || s.aliasing; }

// The drop entry of the locals-table index, newest first; null when there is none.
CleanupEntry *drop_entry(LowerCtx *ctx, u32 local) {
    for (u32 i = ctx->cleanup_count; i-- > 0;)
        if (ctx->cleanups[i].kind == CLEANUP_DROP && ctx->cleanups[i].local == local) return &ctx->cleanups[i];
    return nullptr;
}

// True when the statement holds exactly one use of the name, outside any `or` and not as a view.
// In that case the use being lowered is the only one there.
bool mentions_once_plainly(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len) {
    Scan here{};
    scan_one(ctx, s, name, len, &here);
    return here.mentions == 1 && !here.under_or && !here.aliasing;
}

}  // namespace

// Adds to the caller's totals instead of replacing them; a null statement leaves them unchanged.
void lwr_scan_stmt(LowerCtx *ctx, const AstStmt *s, const char *name, u32 len, u32 *mentions, bool *aliasing) {
    Scan out{};
    if (s) scan_list(ctx, s, name, len, &out);
    *mentions += out.mentions;
    *aliasing = *aliasing || out.aliasing;
}

bool lwr_expr_mentions(LowerCtx *ctx, const AstExpr *e, const char *name, u32 len) {
    Scan out{};
    scan_expr(ctx, e, name, len, false, &out);
    return scan_mentions(out);
}

bool lwr_expr_mentions_member(LowerCtx *ctx, const AstExpr *e, const char *name, u32 len) {
    Scan out{};
    // In this mode bare identifiers are ignored, but objects are still walked, so in a.name.b the
    // inner access is found.
    out.members = true;
    scan_expr(ctx, e, name, len, false, &out);
    return scan_mentions(out);
}

// Checks run from cheap to costly: the form of the current statement, then the local and its drop
// entry, then the two scans. The swap form is tried first because it allows later uses of the
// local, which the general form forbids. A false result changes nothing, and the caller has to
// copy.
bool lwr_try_move_local(LowerCtx *ctx, const AstExpr *use, const AstExpr *x) {
    if (!x || x->kind != EXPR_IDENT || ctx->defer_depth || ctx->inline_fn >= 0) return false;
    // Outside this range there is no recorded current statement to read.
    if (!ctx->stmt_count || ctx->stmt_count > kLwrStmtStackMax) return false;
    const AstStmt *cur = ctx->stmts[ctx->stmt_count - 1];
    const char *name = x->ident.name;
    u32 len = x->ident.name_len;
    bool assign = false;
    switch (cur->kind) {
    case STMT_LET:
    case STMT_VAR:
        if (cur->let.init != use) return false;
        break;
    case STMT_RETURN:
        if (cur->return_.value != use) return false;
        break;
    case STMT_ASSIGN: {
        const AstExpr *t = cur->assign.target;
        // An assignment qualifies only as a plain `=` between whole names; in s.f = x or a += x
        // the value is not simply handed over.
        if (cur->assign.op != TOK_EQ || cur->assign.value != x || use != x || !t || t->kind != EXPR_IDENT) return false;
        const LocalEntry *tl = lwr_find_local_entry(ctx, t->ident.name, t->ident.name_len);
        // A parameter is refused as the target, and a target that is no local must be a known
        // global.
        if (tl ? tl->is_param : lwr_find_global(ctx, t->ident.name, t->ident.name_len) < 0) return false;
        assign = true;
        break;
    }
    default: return false;
    }
    LocalEntry *l = lwr_find_local_entry(ctx, name, len);
    // Only a local that owns its memory and has a recorded declaring statement can give its value
    // away; parameters and boxed locals are excluded.
    if (!l || !l->owns || l->is_param || !l->owner || l->boxed) return false;
    u32 index = u32(l - ctx->locals);
    CleanupEntry *entry = drop_entry(ctx, index);
    // An entry already marked moved has handed its value on once, and a second move would give two
    // owners the same memory.
    if (!entry || entry->pending || entry->moved) return false;

    // Swap form: the next statement fills the local again before anything reads it.
    const AstStmt *next = cur->next;
    // Covers pairs such as prev = cur; cur = other. The new value must not mention cur, which has
    // just been emptied, and must hold no call.
    if (assign && next && next->kind == STMT_ASSIGN && next->assign.op == TOK_EQ && next->assign.target &&
        next->assign.target->kind == EXPR_IDENT && same(next->assign.target->ident.name, next->assign.target->ident.name_len, name, len) &&
        (l->rtype == RT_STRING || l->struct_idx >= 0 || l->tagged_idx >= 0) && mentions_once_plainly(ctx, cur, name, len) &&
        !lwr_expr_mentions(ctx, next->assign.value, name, len) && !lwr_expr_has_call(next->assign.value)) {
        // The drop entry stays active here, since the local owns a value again after the next
        // statement.
        l->refill = 1;
        return true;
    }

    // General form: declared in the same statement list, no view taken since, no use after.
    const AstStmt *s = l->owner->next;
    for (; s && s != cur; s = s->next) {
        Scan between{};
        scan_one(ctx, s, name, len, &between);
        if (between.aliasing) return false;
    }
    // If the walk ends without meeting cur, the use lies in a nested list. Refusing it keeps a
    // loop body from moving an outer local again on its second pass.
    if (s != cur || !mentions_once_plainly(ctx, cur, name, len)) return false;
    // Even a plain read after the move would see a value that has been given away.
    for (s = cur->next; s; s = s->next) {
        Scan after{};
        scan_one(ctx, s, name, len, &after);
        if (scan_mentions(after)) return false;
    }
    entry->moved = 1;
    return true;
}
