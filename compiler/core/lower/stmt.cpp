// Statement lowering: the per-statement frame, the dispatch over statement kinds, expression
// statements, if chains, blocks and local constants.
#include "lower/stmt.h"

#include <cstring>

#include "front/arena.h"
#include "front/fold.h"
#include "front/token.h"
#include "lower/coroutines.h"
#include "lower/emit.h"
#include "lower/instance_owners.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/places.h"
#include "lower/query_memo.h"
#include "lower/expr_types.h"
#include "lower/services.h"
#include "lower/vec.h"

namespace {

// Declared ahead because the two call each other: the dispatch hands a constant to lower_const,
// which sends its rewritten copy back through the dispatch.
void lower_stmt_inner(LowerCtx *ctx, const AstStmt *s);

void lower_expr_stmt(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *e = s->expr.expr;
    if (!e) return;
    // Marks this or-block as one whose value the statement throws away. The mark covers only the
    // statement's own top expression and is cleared right after the lowering, so a later or-block
    // is not taken for a discarded one.
    if (e->kind == EXPR_OR_BLOCK) ctx->discarded_or = e;
    u32 r = lwr_lower_expr(ctx, e);
    ctx->discarded_or = nullptr;
    // A fresh value nobody keeps is dropped with the statement's temporaries.
    bool fresh_kind = e->kind == EXPR_CALL || e->kind == EXPR_PIPE || e->kind == EXPR_UNWRAP || e->kind == EXPR_OR_RETURN || e->kind == EXPR_OR_BLOCK;
    if (fresh_kind && lwr_expr_is_owned_temp(ctx, e)) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, lwr_expr_type_ref(ctx, e));
        lwr_temp_push(ctx, r, &k);
    }
    // So is a fresh component instance.
    if (e->kind == EXPR_STRUCT_LIT || e->kind == EXPR_CALL)
        if (const CompLayout *l = lwr_fresh_instance(ctx, e)) lwr_temp_push_instance(ctx, r, l);
}

// The comparison of a test assertion (`if (!(a == b)) { __vkt_assert_fail_cmp(...); ... }`),
// whose operands the call reports; null for any other condition.
const AstExpr *assert_comparison(const AstStmt *s) {
    const AstExpr *c = s->if_.cond;
    if (!c || c->kind != EXPR_UNARY || c->unary.op != TOK_BANG || !c->unary.operand ||
        c->unary.operand->kind != EXPR_BINARY)
        return nullptr;
    // Only the first statement of the then block is looked at, and the then part has to be a real
    // block; every link is checked for null on the way.
    const AstStmt *then = s->if_.then;
    const AstStmt *first = then && then->kind == STMT_BLOCK ? then->block.stmts : nullptr;
    const AstExpr *call = first && first->kind == STMT_EXPR ? first->expr.expr : nullptr;
    if (!call || call->kind != EXPR_CALL || !call->call.callee || call->call.callee->kind != EXPR_IDENT) return nullptr;
    const AstExpr *callee = call->call.callee;
    // The length is compared first, so memcmp never reads past a shorter identifier: names carry a
    // length and are not compared as terminated strings.
    bool named = callee->ident.name_len == 21 && std::memcmp(callee->ident.name, "__vkt_assert_fail_cmp", 21) == 0;
    return named ? c->unary.operand : nullptr;
}

}  // namespace

// Adds at most one entry. When the table already holds kLwrNarrowMax entries nothing is pushed,
// and the body is lowered without the narrowing.
void lwr_push_is_narrowing(LowerCtx *ctx, const AstExpr *c) {
    if (!c || c->kind != EXPR_IS || !c->is.expr || c->is.expr->kind != EXPR_IDENT || ctx->narrow_count >= kLwrNarrowMax) return;
    const TypeRef *t = lwr_resolve_alias(ctx, c->is.type);
    // One pointer level is looked through, so `x is *T` narrows as `x is T` does; the alias is
    // resolved again because the pointee may be one itself.
    if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
    if (!t) return;
    NarrowingEntry n{c->is.expr->ident.name, c->is.expr->ident.name_len, nullptr, -1, -1};
    if (t->kind == TYPE_COMPONENT_TYPE) {
        n.type = const_cast<TypeRef *>(t);
    } else if (t->kind == TYPE_NAMED) {
        const char *name = t->named.name;
        // Splits at the last dot. For `Shape.Circle` (12 characters) the scan stops at dot = 6:
        // the type name is the first 5 characters, and the variant is the 6 that start at name +
        // 6.
        u32 dot = t->named.name_len;
        while (dot > 0 && name[dot - 1] != '.') dot--;
        // No dot leaves 0 and a leading dot leaves 1; in both cases there is no type name to look
        // up.
        if (dot < 2) return;
        n.tagged_idx = lwr_find_tagged_type(ctx, name, dot - 1);
        n.variant_idx = n.tagged_idx >= 0 ? lwr_find_tagged_variant(ctx, n.tagged_idx, name + dot, t->named.name_len - dot) : -1;
        if (n.variant_idx < 0) return;
    } else {
        return;
    }
    ctx->narrow[ctx->narrow_count++] = n;
    // Query answers remembered before this entry was added may differ under the narrowing, so they
    // are forgotten.
    lwr_memo_forget(ctx);
}

namespace {

// An if chain. An if lowered inside the operands of an assertion's comparison (in an inlined
// call) leaves that assertion's comparison and its captured operands as it found them.
void lower_if(LowerCtx *ctx, const AstStmt *s) {
    // Saved before the first condition is lowered, since the loop overwrites these fields for each
    // arm; they are put back after the join.
    const AstExpr *outer_cmp = ctx->assert_cmp;
    u32 outer_regs[2] = {ctx->assert_regs[0], ctx->assert_regs[1]};
    // One join block serves the whole chain: every arm that does not leave on its own jumps here.
    u32 end = lwr_new_block(ctx);
    // Each `else if` is another turn of this loop rather than a recursive call, so a long chain
    // does not deepen the C++ stack.
    for (;;) {
        u32 then = lwr_new_block(ctx);
        u32 other = s->if_.else_ ? lwr_new_block(ctx) : end;
        // Set before the condition is lowered, so its operands can be captured for the report in
        // the then block. The registers are emptied first, or an earlier arm's operands could be
        // reported.
        ctx->assert_cmp = assert_comparison(s);
        ctx->assert_regs[0] = ctx->assert_regs[1] = kTacNoReg;
        // Negative means the condition is only known at run time; 0 and 1 mean it is decided here,
        // and then a plain jump replaces the test.
        i32 fixed = lwr_static_cond(ctx, s->if_.cond);
        if (fixed < 0) lwr_lower_cond_flushed(ctx, s->if_.cond, then, other);
        else lwr_emit_jump(ctx, fixed ? then : other, s->pos);
        // What the condition proves holds in the then block only. The narrowing count and the
        // cpu_known bits are saved here and restored before the else part is lowered.
        u32 narrowed = ctx->narrow_count;
        lwr_push_is_narrowing(ctx, s->if_.cond);
        u64 known = ctx->cpu_known;
        ctx->cpu_known |= lwr_cpu_guard(s->if_.cond);
        ctx->block = then;
        // A then block decided as false is not lowered at all, but it still receives the jump
        // below, so no block is left without an end.
        if (fixed != 0) lwr_lower_scoped_block(ctx, s->if_.then, s->pos);
        ctx->assert_cmp = nullptr;
        lwr_emit_jump_open(ctx, end, s->pos);
        ctx->narrow_count = narrowed;
        ctx->cpu_known = known;
        // Without an else the false edge already went to the join block, so there is no other
        // block to fill.
        if (!s->if_.else_) break;
        ctx->block = other;
        // The condition is always true, so the else part is not lowered; its block exists already
        // and only needs an end.
        if (fixed == 1) {
            lwr_emit_jump(ctx, end, s->pos);
            break;
        }
        const AstStmt *e = s->if_.else_;
        // Only an `if` that is the whole else part continues the chain. Its condition is then
        // lowered in the false block chosen above.
        if (e->kind == STMT_IF && !e->next) {
            s = e;
            continue;
        }
        lwr_lower_scoped_block(ctx, e, s->pos);
        lwr_emit_jump_open(ctx, end, s->pos);
        break;
    }
    ctx->block = end;
    ctx->assert_cmp = outer_cmp;
    ctx->assert_regs[0] = outer_regs[0];
    ctx->assert_regs[1] = outer_regs[1];
}

// A local constant is a `let` of its value; a string built of constants is folded first.
void lower_const(LowerCtx *ctx, const AstStmt *s) {
    // Works on a copy, so the tree keeps its constant. The next link is cut because the copy
    // stands for this one statement, not for the list behind it.
    AstStmt let = *s;
    let.kind = STMT_LET;
    let.next = nullptr;
    const TypeRef *t = lwr_resolve_alias(ctx, s->const_.type);
    // A constant with no written type may turn out to be a string, so it is tried too; an array
    // literal is left out even when the type is a slice.
    bool stringish = !t || t->kind == TYPE_SLICE || (t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_STRING);
    if (stringish && s->const_.init && s->const_.init->kind != EXPR_ARRAY_LIT) {
        // When the folding gives null, the copy keeps the original initializer and is lowered like
        // an ordinary value.
        if (AstExpr *folded = vesk_const_fold_string(ctx->tac->arena, ctx->ast, s->const_.init)) let.let.init = folded;
    }
    // Goes to the inner dispatch and not to lwr_lower_stmt: the constant's own frame is already
    // open, and a second one would flush temporaries and name the pending local too early.
    lower_stmt_inner(ctx, &let);
}

void lower_stmt_inner(LowerCtx *ctx, const AstStmt *s) {
    if (!s) return;
    switch (s->kind) {
    case STMT_EXPR: lower_expr_stmt(ctx, s); break;
    case STMT_LET:
    case STMT_VAR: lwr_lower_decl(ctx, s); break;
    case STMT_CONST: lower_const(ctx, s); break;
    case STMT_RETURN: lwr_lower_return(ctx, s); break;
    case STMT_IF: lower_if(ctx, s); break;
    case STMT_WHILE: lwr_lower_while(ctx, s); break;
    case STMT_FOR: lwr_lower_for(ctx, s); break;
    case STMT_MATCH: lwr_lower_match(ctx, s); break;
    case STMT_BLOCK: lwr_lower_scoped_block(ctx, s, s->pos); break;
    case STMT_BREAK:
    case STMT_CONTINUE: lwr_lower_leave(ctx, s); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: lwr_lower_defer(ctx, s); break;
    case STMT_ASSIGN: lwr_lower_assign(ctx, s); break;
    case STMT_YIELD: lwr_lower_yield(ctx, s); break;
    default: break;  // compile-time statements leave nothing to run
    }
}

}  // namespace

bool lwr_block_terminated(LowerCtx *ctx) {
    const TacBasicBlock *b = lwr_get_bb(ctx);
    // An empty block counts as open, so a jump can still be added to it.
    if (!b->count) return false;
    u32 op = b->ins[b->count - 1].op;
    return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH || op == TAC_TRAP;
}

void lwr_emit_jump_open(LowerCtx *ctx, u32 block, SrcPos pos) {
    if (!lwr_block_terminated(ctx)) lwr_emit_jump(ctx, block, pos);
}

void lwr_lower_block_stmts(LowerCtx *ctx, const AstStmt *s) {
    if (!s) return;
    // Only the block's list is walked, not the statements after the block itself. The caller's
    // loop reaches those through its own next link, and following them here would lower them
    // twice.
    if (s->kind == STMT_BLOCK) s = s->block.stmts;
    for (; s; s = s->next) {
        // Statements after a return, break or similar can't be reached, and adding them would put
        // instructions behind the block's terminator.
        if (lwr_block_terminated(ctx)) break;
        lwr_lower_stmt(ctx, s);
    }
}

void lwr_lower_scoped_block(LowerCtx *ctx, const AstStmt *s, SrcPos end) {
    // Both counts are taken before the list runs. Afterwards the defers and drops above the depth
    // are emitted first, while the scope's names can still be looked up, and only then are the
    // locals hidden.
    u32 depth = ctx->cleanup_count, locals = ctx->local_count;
    lwr_lower_block_stmts(ctx, s);
    lwr_end_scope(ctx, depth, end);
    lwr_end_locals(ctx, locals);
}

void lwr_end_locals(LowerCtx *ctx, u32 count) {
    // Only ever shrinks the count. The entries stay in the array and are overwritten by later
    // locals.
    if (count < ctx->local_count) ctx->local_count = count;
}

// Statements nest, through blocks and inlined bodies, so each field that belongs to one statement
// is saved here, reset for the inner lowering and restored at the end. An early return added in
// between would leave the outer statement with the wrong state.
void lwr_lower_stmt(LowerCtx *ctx, const AstStmt *s) {
    u32 depth = ctx->cleanup_count, temps = ctx->temp_count, temp_mark = ctx->temp_mark;
    u8 in_literal = ctx->in_literal;
    ctx->in_literal = 0;
    ctx->temp_mark = temps;
    // Past kLwrStmtStackMax the statement is not recorded but the count still rises, which keeps
    // it balanced with the decrement below. The count can thus exceed the number of stored
    // entries.
    if (ctx->stmt_count < kLwrStmtStackMax) ctx->stmts[ctx->stmt_count] = s;
    ctx->stmt_count++;
    u32 locals = ctx->local_count;
    i32 pending = ctx->pending_local;
    const char *pending_name = ctx->pending_name;
    u32 pending_len = ctx->pending_name_len;
    ctx->pending_local = -1;
    // What a statement declares is seen by the queries of the statements after it.
    lwr_memo_forget(ctx);

    lower_stmt_inner(ctx, s);

    // The name is written into the entry only once the whole statement is lowered. The index is
    // checked against the current count because scopes ended meanwhile may have removed the local.
    if (ctx->pending_local >= 0 && u32(ctx->pending_local) < ctx->local_count) {
        LocalEntry *l = &ctx->locals[ctx->pending_local];
        l->name = ctx->pending_name;
        l->name_len = ctx->pending_name_len;
    }
    lwr_memo_forget(ctx);
    ctx->pending_local = pending;
    ctx->pending_name = pending_name;
    ctx->pending_name_len = pending_len;
    // A for loop's own locals and cleanups end with the statement. A declaration's must outlive
    // it, so the other kinds leave both counts alone.
    if (s && s->kind == STMT_FOR) {
        lwr_end_scope(ctx, depth, s->pos);
        lwr_end_locals(ctx, locals);
    }
    ctx->stmt_count--;
    ctx->temp_mark = temp_mark;
    // Drops just the temporaries this statement made: those below the saved count belong to the
    // statements around it.
    lwr_temp_flush(ctx, temps, s ? s->pos : SrcPos{});
    ctx->in_literal = in_literal;
    // The cleanups a declaration added stop being pending once its statement, including the
    // temporaries' drops, is complete.
    if (s && (s->kind == STMT_LET || s->kind == STMT_VAR))
        for (u32 i = depth; i < ctx->cleanup_count; i++) ctx->cleanups[i].pending = 0;
}

bool lwr_global_inline(LowerCtx *ctx, u32 index, VKind *out) {
    const GlobalEntry *g = &ctx->globals[index];
    // The kind is filled in before the decision, so callers can use it when the answer is false as
    // well.
    lwr_vkind_of_type(out, ctx, g->type);
    switch (out->kind) {
    case RT_STRING:
    case RT_SLICE: return true;
    case RT_ARRAY: return out->elem_count > 0;
    case RT_OPTIONAL: return out->payload_kind != RT_VOID;
    case RT_STRUCT:
    case RT_TAGGED:
    // These kinds count only when a struct or tagged layout was found and the global has no
    // component index.
    case RT_VEC: return (out->struct_idx >= 0 || out->tagged_idx >= 0) && g->comp_idx < 0;
    default: return false;
    }
}
