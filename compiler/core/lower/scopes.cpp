// Loops, defers and scope exits: the loop stack that break and continue consult, the cleanup
// stack, and the order in which every exit runs what is registered.
#include "lower/stmt.h"

#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/query_memo.h"
#include "lower/services.h"

namespace {

// Lowers the deferred statement of cleanup entry i. The stack is cut below the entry while it
// is lowered, so an exit inside the deferred code runs only what was registered before it; what
// the deferred code registers itself (a defer of a call inlined in it) takes the places of the
// entries above the cut, which are kept aside and put back for the scope's other exits. The
// locals declared after the entry are hidden, so its names mean what they meant where it was
// written.
void run_deferred(LowerCtx *ctx, u32 i) {
    u32 top = ctx->cleanup_count;
    const AstStmt *stmt = ctx->cleanups[i].stmt;
    u32 from = ctx->cleanups[i].visible, to = ctx->local_count;
    auto *kept = static_cast<CleanupEntry *>(std::malloc(u64(top - i) * sizeof(CleanupEntry)));
    if (!kept) {
        lwr_error(ctx, stmt->pos, "out of memory while lowering: too many live values to clean up in one function");
        return;
    }
    std::memcpy(kept, ctx->cleanups + i, u64(top - i) * sizeof(CleanupEntry));
    for (u32 k = from; k < to; k++) ctx->locals[k].hidden++;
    lwr_memo_forget(ctx);
    ctx->cleanup_count = i;
    ctx->defer_depth++;
    lwr_lower_stmt(ctx, stmt);
    ctx->defer_depth--;
    for (u32 k = from; k < to && k < ctx->local_count; k++) ctx->locals[k].hidden--;
    lwr_memo_forget(ctx);
    // The table may have grown meanwhile, never shrunk: the kept entries fit where they were.
    std::memcpy(ctx->cleanups + i, kept, u64(top - i) * sizeof(CleanupEntry));
    std::free(kept);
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
    if (t.comp >= 0) {
        lwr_emit_instance_release(ctx, t.reg, &ctx->comps[t.comp], pos);
        return;
    }
    if (t.kind.kind == RT_OPTIONAL) {
        VKind p;
        lwr_vkind_payload(&p, &t.kind);
        lwr_emit_drop_optional(ctx, t.reg, &p, pos);
        return;
    }
    lwr_emit_drop_at(ctx, t.reg, &t.kind, pos);
}

// Exit chains: the drops a return runs below its scope's first deferred statement are shared
// by every return of the function that runs the same ones. Each drop is a block that drops one
// local and jumps to the next older one; the oldest jumps to a shared tail holding the `ret`.

constexpr u32 kChainEnd = 0xffffffffu;

bool chain_room(LowerCtx *ctx) { return ctx->exit_count < ctx->exit_cap || grow(ctx, &ctx->exits, &ctx->exit_cap); }

// The shared tail of a return: with a value, a local it is stored in, loaded and returned.
u32 chain_tail(LowerCtx *ctx, u8 kind, u32 key, SrcPos pos) {
    for (u32 i = 0; i < ctx->exit_count; i++) {
        const ExitChainEntry &x = ctx->exits[i];
        if (x.kind == kind && x.key == key && x.next == kChainEnd) return i;
    }
    if (!chain_room(ctx)) return kChainEnd;
    ExitChainEntry x{kind, 0, key, kChainEnd, lwr_new_block(ctx), kTacNoReg};
    u32 saved = ctx->block;
    ctx->block = x.block;
    if (kind == 2) {
        x.local = tac_fn_add_local(ctx->fn);
        tac_fn_set_local_type(ctx->fn, x.local, key);
        u32 v = lwr_alloc_reg_typed(ctx, key);
        lwr_emit(ctx, tac_ins(TAC_LOAD, v, tac_imm(x.local), tac_none(), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(v), tac_none(), 0), pos);
    } else {
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
    }
    ctx->block = saved;
    ctx->exits[ctx->exit_count] = x;
    return ctx->exit_count++;
}

u32 chain_drop(LowerCtx *ctx, u32 local, u32 next, SrcPos pos) {
    // Only the drops that continue with `next` are candidates: a search of every entry made a
    // return past many locals quadratic.
    for (u32 c = ctx->exits[next].first_child; c; c = ctx->exits[c - 1].sibling) {
        const ExitChainEntry &x = ctx->exits[c - 1];
        // The TAC local tells two locals apart that took the same table index in turn.
        if (x.kind == 4 && x.key == local && x.next == next && x.local == ctx->locals[local].tac_local) return c - 1;
    }
    if (!chain_room(ctx)) return kChainEnd;
    const LocalEntry &l = ctx->locals[local];
    ExitChainEntry x{4, l.boxed, local, next, lwr_new_block(ctx), l.tac_local};
    u32 saved = ctx->block;
    ctx->block = x.block;
    lwr_emit_drop_local(ctx, &l, pos);
    lwr_emit_jump(ctx, ctx->exits[next].block, pos);
    ctx->block = saved;
    x.sibling = ctx->exits[next].first_child;
    ctx->exits[next].first_child = ctx->exit_count + 1;
    ctx->exits[ctx->exit_count] = x;
    return ctx->exit_count++;
}

// The drops of entries below `below` through the function's chains, then the jump into them;
// false (nothing emitted) when no chain can be made.
bool exit_through_chain(LowerCtx *ctx, u32 below, i32 kept_local, i32 value, SrcPos pos) {
    if (ctx->exits_fn != ctx->fn) {
        ctx->exit_count = 0;
        ctx->exits_fn = ctx->fn;
    }
    u8 kind = value >= 0 ? 2 : 1;
    u32 key = value >= 0 ? lwr_get_reg_type_local(ctx, u32(value)) : 0;
    u32 at = chain_tail(ctx, kind, key, pos);
    if (at == kChainEnd) return false;
    u32 tail = at;
    for (u32 i = 0; i < below; i++) {
        if (!live_drop(ctx, ctx->cleanups[i], kept_local)) continue;
        at = chain_drop(ctx, ctx->cleanups[i].local, at, pos);
        if (at == kChainEnd) return false;
    }
    if (kind == 2) lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->exits[tail].local), tac_reg(u32(value)), 0), pos);
    lwr_emit_jump(ctx, ctx->exits[at].block, pos);
    return true;
}

}  // namespace

void lwr_temp_push(LowerCtx *ctx, u32 reg, const VKind *kind) {
    if (reg == kTacNoReg || !lwr_vkind_managed(ctx, kind)) return;
    if (ctx->temp_count == ctx->temp_cap && !grow(ctx, &ctx->temps, &ctx->temp_cap)) {
        lwr_error(ctx, ctx->ast_fn ? ctx->ast_fn->pos : SrcPos{}, "out of memory while lowering: too many live values to clean up in one function");
        return;
    }
    ctx->temps[ctx->temp_count++] = OwnedTemp{reg, *kind, -1};
}

void lwr_temp_push_instance(LowerCtx *ctx, u32 reg, const CompLayout *layout) {
    if (reg == kTacNoReg || !layout) return;
    if (ctx->temp_count == ctx->temp_cap && !grow(ctx, &ctx->temps, &ctx->temp_cap)) {
        lwr_error(ctx, ctx->ast_fn ? ctx->ast_fn->pos : SrcPos{}, "out of memory while lowering: too many live values to clean up in one function");
        return;
    }
    VKind none;
    lwr_vkind_none(&none);
    ctx->temps[ctx->temp_count++] = OwnedTemp{reg, none, i32(layout - ctx->comps)};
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
    // Above the lowest deferred statement the cleanups run inline; below it only drops remain,
    // and those go through the chains the function's returns share.
    u32 below = ctx->cleanup_count;
    for (u32 i = 0; i < ctx->cleanup_count; i++) {
        u32 k = ctx->cleanups[i].kind;
        if (k == CLEANUP_DEFER || (k == CLEANUP_ERRDEFER && error_exit)) {
            below = i;
            break;
        }
    }
    emit_cleanups(ctx, below, error_exit, kept_local, pos);
    if (lwr_block_terminated(ctx)) return;
    bool drops = false;
    for (u32 i = 0; i < below && !drops; i++) drops = live_drop(ctx, ctx->cleanups[i], kept_local);
    if (drops && exit_through_chain(ctx, below, kept_local, value, pos)) return;
    u32 top = ctx->cleanup_count;
    ctx->cleanup_count = below;
    emit_cleanups(ctx, 0, error_exit, kept_local, pos);
    ctx->cleanup_count = top;
    if (lwr_block_terminated(ctx)) return;
    TacOperand v = value >= 0 ? tac_reg(u32(value)) : tac_none();
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, v, tac_none(), 0), pos);
}

bool lwr_return_exit_frees(LowerCtx *ctx, i32 kept_local) {
    for (u32 i = 0; i < ctx->cleanup_count; i++)
        if (ctx->cleanups[i].kind == CLEANUP_DEFER || live_drop(ctx, ctx->cleanups[i], kept_local)) return true;
    return ctx->temp_count > 0;
}

bool lwr_defer_pending(LowerCtx *ctx, u32 depth) {
    for (u32 i = depth; i < ctx->cleanup_count; i++)
        if (ctx->cleanups[i].kind == CLEANUP_DEFER) return true;
    return false;
}

void lwr_register_local_drop(LowerCtx *ctx) {
    if (!ctx->local_count) return;
    u32 index = ctx->local_count - 1;
    LocalEntry *l = &ctx->locals[index];
    if (l->is_param || l->owns) return;
    VKind k;
    lwr_local_drop_kind(&k, ctx, l);
    if (!l->owns_instance && (l->is_fallible ? !lwr_fallible_managed(ctx, l->payload_type) : !lwr_vkind_managed(ctx, &k))) return;
    l->owns = 1;
    l->owner = ctx->stmt_count && ctx->stmt_count <= kLwrStmtStackMax ? ctx->stmts[ctx->stmt_count - 1] : nullptr;
    CleanupEntry e{};
    e.kind = CLEANUP_DROP;
    e.pending = 1;
    e.local = index;
    push_cleanup(ctx, e, l->owner ? l->owner->pos : SrcPos{});
}

void lwr_register_handler_error(LowerCtx *ctx, u32 local, const VKind *k) {
    bool kind = k->kind == RT_STRING || k->kind == RT_STRUCT || k->kind == RT_TAGGED || k->kind == RT_VEC;
    if (!kind || !lwr_vkind_managed(ctx, k) || local >= ctx->local_count) return;
    LocalEntry *l = &ctx->locals[local];
    if (l->is_param || l->owns) return;
    l->owns = 1;
    l->owner = ctx->stmt_count && ctx->stmt_count <= kLwrStmtStackMax ? ctx->stmts[ctx->stmt_count - 1] : nullptr;
    CleanupEntry e{};
    e.kind = CLEANUP_DROP;
    e.local = local;
    push_cleanup(ctx, e, l->owner ? l->owner->pos : SrcPos{});
}

void lwr_lower_while(LowerCtx *ctx, const AstStmt *s) {
    u32 header = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, header, s->pos);
    ctx->block = header;
    lwr_lower_cond_flushed(ctx, s->while_.cond, body, exit);
    ctx->block = body;
    u32 narrowed = ctx->narrow_count;
    lwr_push_is_narrowing(ctx, s->while_.cond);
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
    e.visible = ctx->local_count;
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
