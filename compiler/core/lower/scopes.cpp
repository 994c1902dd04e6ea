// Loops, defers and scope exits: the loop stack that break and continue consult, the cleanup
// stack, and the order in which every exit runs what is registered.
#include "lower/stmt.h"

#include "front/arena.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/services.h"

namespace {

// Lowers the deferred statement of cleanup entry i. The stack is cut below the entry while it
// is lowered, so an exit inside the deferred code runs only what was registered before it.
void run_deferred(LowerCtx *ctx, u32 i) {
    u32 top = ctx->cleanup_count;
    const AstStmt *stmt = ctx->cleanups[i].stmt;
    ctx->cleanup_count = i;
    ctx->defer_depth++;
    lwr_lower_stmt(ctx, stmt);
    ctx->defer_depth--;
    ctx->cleanup_count = top;
}

bool live_drop(LowerCtx *ctx, const CleanupEntry &e, i32 kept_local) {
    if (e.kind != CLEANUP_DROP || e.pending || e.moved || e.local >= ctx->local_count) return false;
    return kept_local < 0 || ctx->locals[e.local].tac_local != u32(kept_local);
}

// Everything above depth, newest first: drops of live locals, defers, and errdefers on an
// error exit. Stops where the deferred code itself left the block (its own return).
void emit_cleanups(LowerCtx *ctx, u32 depth, bool error_exit, i32 kept_local, SrcPos pos) {
    for (u32 i = ctx->cleanup_count; i-- > depth;) {
        if (lwr_block_terminated(ctx)) return;
        const CleanupEntry &e = ctx->cleanups[i];
        if (e.kind == CLEANUP_DEFER || (e.kind == CLEANUP_ERRDEFER && error_exit)) run_deferred(ctx, i);
        else if (live_drop(ctx, e, kept_local)) lwr_emit_drop_local(ctx, &ctx->locals[e.local], pos);
    }
}

// Doubles an arena array of n used entries; false when the arena is exhausted.
template <typename T> bool grow(LowerCtx *ctx, T **items, u32 *cap) {
    u32 next = *cap ? *cap * 2 : 32;
    auto *grown = static_cast<T *>(vesk_arena_realloc(ctx->tac->arena, *items, u64(*cap) * sizeof(T), u64(next) * sizeof(T), alignof(T)));
    if (!grown) return false;
    *items = grown;
    *cap = next;
    return true;
}

bool push_cleanup(LowerCtx *ctx, const CleanupEntry &entry, SrcPos pos) {
    if (ctx->cleanup_count == ctx->cleanup_cap && !grow(ctx, &ctx->cleanups, &ctx->cleanup_cap)) {
        lwr_error(ctx, pos, "out of memory while lowering: too many live values to clean up in one function");
        return false;
    }
    ctx->cleanups[ctx->cleanup_count++] = entry;
    return true;
}

void drop_temp(LowerCtx *ctx, const OwnedTemp &t, SrcPos pos) {
    if (t.kind.kind == RT_OPTIONAL) {
        VKind p;
        lwr_vkind_payload(&p, &t.kind);
        lwr_emit_drop_optional(ctx, t.reg, &p, pos);
        return;
    }
    lwr_emit_drop_at(ctx, t.reg, &t.kind, pos);
}

}  // namespace

void lwr_temp_push(LowerCtx *ctx, u32 reg, const VKind *kind) {
    if (reg == kTacNoReg || !lwr_vkind_managed(ctx, kind)) return;
    if (ctx->temp_count == ctx->temp_cap && !grow(ctx, &ctx->temps, &ctx->temp_cap)) {
        lwr_error(ctx, ctx->ast_fn ? ctx->ast_fn->pos : SrcPos{}, "out of memory while lowering: too many live values to clean up in one function");
        return;
    }
    ctx->temps[ctx->temp_count++] = OwnedTemp{reg, *kind};
}

void lwr_temp_flush(LowerCtx *ctx, u32 mark, SrcPos pos) {
    while (ctx->temp_count > mark) {
        OwnedTemp t = ctx->temps[--ctx->temp_count];
        if (!lwr_block_terminated(ctx)) drop_temp(ctx, t, pos);
    }
}

void lwr_temp_emit_drops(LowerCtx *ctx, u32 mark, SrcPos pos) {
    for (u32 i = ctx->temp_count; i-- > mark;) drop_temp(ctx, ctx->temps[i], pos);
}

bool lwr_push_loop(LowerCtx *ctx, u32 continue_block, u32 break_block, u32 depth, SrcPos pos) {
    if (ctx->loop_count >= kLwrLoopMax) {
        lwr_error(ctx, pos, "loops nest too deeply to be lowered: a function may nest at most 32 loops");
        return false;
    }
    ctx->loops[ctx->loop_count++] = LoopTarget{break_block, continue_block, depth};
    return true;
}

void lwr_pop_loop(LowerCtx *ctx) {
    if (ctx->loop_count) ctx->loop_count--;
}

void lwr_end_scope(LowerCtx *ctx, u32 depth, SrcPos pos) {
    if (ctx->cleanup_count > depth && !lwr_block_terminated(ctx)) emit_cleanups(ctx, depth, false, -1, pos);
    if (ctx->cleanup_count > depth) ctx->cleanup_count = depth;
}

void lwr_emit_scope_drops(LowerCtx *ctx, u32 depth, SrcPos pos) { emit_cleanups(ctx, depth, false, -1, pos); }

void lwr_emit_jump_exit(LowerCtx *ctx, u32 depth, u32 target, SrcPos pos) {
    emit_cleanups(ctx, depth, false, -1, pos);
    lwr_emit_jump_open(ctx, target, pos);
}

void lwr_emit_return_exit(LowerCtx *ctx, i32 kept_local, bool error_exit, i32 value, SrcPos pos) {
    // Every pending temporary belongs to a statement the return leaves.
    if (!lwr_block_terminated(ctx)) lwr_temp_emit_drops(ctx, 0, pos);
    emit_cleanups(ctx, 0, error_exit, kept_local, pos);
    if (lwr_block_terminated(ctx)) return;
    TacOperand v = value >= 0 ? tac_reg(u32(value)) : tac_none();
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, v, tac_none(), 0), pos);
}

bool lwr_return_exit_frees(LowerCtx *ctx, i32 kept_local) {
    for (u32 i = 0; i < ctx->cleanup_count; i++)
        if (ctx->cleanups[i].kind == CLEANUP_DEFER || live_drop(ctx, ctx->cleanups[i], kept_local)) return true;
    return ctx->temp_count > 0;
}

void lwr_register_local_drop(LowerCtx *ctx) {
    if (!ctx->local_count) return;
    u32 index = ctx->local_count - 1;
    LocalEntry *l = &ctx->locals[index];
    if (l->is_param || l->owns) return;
    VKind k;
    lwr_local_drop_kind(&k, ctx, l);
    if (!lwr_vkind_managed(ctx, &k)) return;
    l->owns = 1;
    l->owner = ctx->stmt_count && ctx->stmt_count <= kLwrStmtStackMax ? ctx->stmts[ctx->stmt_count - 1] : nullptr;
    CleanupEntry e{};
    e.kind = CLEANUP_DROP;
    e.pending = 1;
    e.local = index;
    push_cleanup(ctx, e, l->owner ? l->owner->pos : SrcPos{});
}

void lwr_lower_while(LowerCtx *ctx, const AstStmt *s) {
    u32 header = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, header, s->pos);
    ctx->block = header;
    lwr_lower_cond_flushed(ctx, s->while_.cond, body, exit);
    ctx->block = body;
    u32 narrowed = ctx->narrow_count;
    if (lwr_push_loop(ctx, header, exit, ctx->cleanup_count, s->pos)) {
        lwr_lower_scoped_block(ctx, s->while_.body, s->pos);
        lwr_pop_loop(ctx);
    }
    ctx->narrow_count = narrowed;
    lwr_emit_jump_open(ctx, header, s->pos);
    ctx->block = exit;
}

void lwr_lower_leave(LowerCtx *ctx, const AstStmt *s) {
    if (!ctx->loop_count) return;
    const LoopTarget &loop = ctx->loops[ctx->loop_count - 1];
    lwr_emit_jump_exit(ctx, loop.cleanup_mark, s->kind == STMT_BREAK ? loop.break_block : loop.continue_block, s->pos);
}

void lwr_lower_defer(LowerCtx *ctx, const AstStmt *s) {
    const AstStmt *stmt = s->kind == STMT_DEFER ? s->defer.stmt : s->errdefer.stmt;
    if (!stmt) return;
    CleanupEntry e{};
    e.kind = s->kind == STMT_DEFER ? CLEANUP_DEFER : CLEANUP_ERRDEFER;
    e.stmt = stmt;
    // Only the cleanup stack bounds deferred statements: a function may meet any number of them
    // in scopes one after the other.
    push_cleanup(ctx, e, s->pos);
}

u32 lwr_emit_tag_pair(LowerCtx *ctx, i64 tag, u32 payload, SrcPos pos) {
    u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, pair, tac_imm(16), tac_none(), 0), pos);
    u32 t = lwr_emit_const(ctx, tag, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(t), 0), pos);
    u32 p = payload != kTacNoReg ? payload : lwr_emit_const(ctx, 0, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(p), 8), pos);
    return pair;
}
