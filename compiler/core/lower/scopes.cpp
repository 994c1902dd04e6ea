// Loops, defers and scope exits: the loop stack that break and continue consult, the cleanup
// stack, and the order in which every exit runs what is registered.
#include "lower/stmt.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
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

// Everything above depth, newest first; errdefers only on an error exit. Stops where the
// deferred code itself left the block (its own return).
void emit_cleanups(LowerCtx *ctx, u32 depth, bool error_exit) {
    for (u32 i = ctx->cleanup_count; i-- > depth;) {
        if (lwr_block_terminated(ctx)) return;
        const CleanupEntry &e = ctx->cleanups[i];
        if (e.kind == CLEANUP_DEFER || (e.kind == CLEANUP_ERRDEFER && error_exit)) run_deferred(ctx, i);
    }
}

bool push_cleanup(LowerCtx *ctx, const CleanupEntry &entry, SrcPos pos) {
    if (ctx->cleanup_count >= kLwrCleanupMax) {
        lwr_error(ctx, pos, "too many deferred statements and owned locals in scope at once: a function may hold at most 128");
        return false;
    }
    ctx->cleanups[ctx->cleanup_count++] = entry;
    return true;
}

}  // namespace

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
    if (ctx->cleanup_count > depth && !lwr_block_terminated(ctx)) emit_cleanups(ctx, depth, false);
    if (ctx->cleanup_count > depth) ctx->cleanup_count = depth;
}

void lwr_emit_jump_exit(LowerCtx *ctx, u32 depth, u32 target, SrcPos pos) {
    emit_cleanups(ctx, depth, false);
    lwr_emit_jump_open(ctx, target, pos);
}

void lwr_emit_return_exit(LowerCtx *ctx, i32 kept_local, bool error_exit, i32 value, SrcPos pos) {
    emit_cleanups(ctx, 0, error_exit);
    if (lwr_block_terminated(ctx)) return;
    TacOperand v = value >= 0 ? tac_reg(u32(value)) : tac_none();
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, v, tac_none(), 0), pos);
}

bool lwr_return_exit_frees(LowerCtx *ctx) {
    for (u32 i = 0; i < ctx->cleanup_count; i++)
        if (ctx->cleanups[i].kind != CLEANUP_ERRDEFER) return true;
    return ctx->temp_count > ctx->temp_mark;
}

void lwr_register_local_drop(LowerCtx *ctx) {
    if (!ctx->local_count) return;
    const LocalEntry *l = &ctx->locals[ctx->local_count - 1];
    VKind k;
    lwr_vkind_of_local(&k, ctx, l);
    if (!lwr_vkind_managed(ctx, &k)) return;
    const AstStmt *at = ctx->stmt_count && ctx->stmt_count <= kLwrStmtStackMax ? ctx->stmts[ctx->stmt_count - 1] : nullptr;
    SrcPos pos = at ? at->pos : ctx->ast_fn ? ctx->ast_fn->pos : SrcPos{};
    lwr_report_once(ctx, at ? static_cast<const void *>(at) : static_cast<const void *>(l), pos,
                    "a local that owns memory cannot be lowered in this build yet");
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
