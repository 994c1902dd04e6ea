// The memo of the type queries: an open-addressing table keyed by expression and query kind,
// emptied at once by a new generation when the context changes.
#include "lower/query_memo.h"

#include <cstring>

#include "front/walk_stack.h"
#include "lower/components.h"
#include "lower/expr_types.h"

namespace {

// Links of a postfix chain that a query may walk by recursion; a longer unanswered chain is
// answered link by link first.
constexpr u32 kPrimeMin = 16;

u32 slot_of(const AstExpr *e, u32 kind, u32 cap) {
    u64 h = (u64(reinterpret_cast<uintptr_t>(e)) >> 3) * 0x9E3779B97F4A7C15ull + kind * 0xBF58476D1CE4E5B9ull;
    return u32(h >> 32) & (cap - 1);
}

// A new generation: every slot reads as empty.
void next_gen(QueryMemo &m) {
    m.live = 0;
    if (++m.gen == 0) {
        // After 2^32 generations old slots could read as current again.
        if (m.slots) std::memset(m.slots, 0, u64(m.cap) * sizeof(QueryMemoSlot));
        m.gen = 1;
    }
}

// Starts a new generation when the context is no longer the one the answers were kept in.
void sync(LowerCtx *ctx) {
    QueryMemo &m = ctx->memo;
    if (m.gen && m.fn == ctx->fn && m.local_count == ctx->local_count && m.local_floor == ctx->local_floor &&
        m.narrow_count == ctx->narrow_count && m.subst_expr == ctx->subst_expr && m.subst_reg == ctx->subst_reg && m.comp == ctx->comp)
        return;
    next_gen(m);
    m.fn = ctx->fn;
    m.local_count = ctx->local_count;
    m.local_floor = ctx->local_floor;
    m.narrow_count = ctx->narrow_count;
    m.subst_expr = ctx->subst_expr;
    m.subst_reg = ctx->subst_reg;
    m.comp = ctx->comp;
}

bool grow(LowerCtx *ctx) {
    QueryMemo &m = ctx->memo;
    if (!ctx->tac || !ctx->tac->arena) return false;
    u32 cap = m.cap ? m.cap * 2 : 256;
    if (cap < m.cap) return false;
    auto *slots = vesk_arena_new_array<QueryMemoSlot>(ctx->tac->arena, cap);
    if (!slots) return false;
    for (u32 i = 0; i < m.cap; i++) {
        const QueryMemoSlot &s = m.slots[i];
        if (s.gen != m.gen) continue;
        u32 at = slot_of(s.node, s.kind, cap);
        while (slots[at].gen == m.gen) at = (at + 1) & (cap - 1);
        slots[at] = s;
    }
    m.slots = slots;
    m.cap = cap;
    return true;
}

// The operand a query about the expression asks about first: the object of a field or an
// element, the callee of a call (whose object is the receiver), the operand of a prefix
// operator or an unwrap.
const AstExpr *spine_child(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_FIELD: return e->field.object;
    case EXPR_INDEX: return e->index.object;
    case EXPR_CALL: return e->call.callee;
    case EXPR_UNARY: return e->unary.operand;
    case EXPR_UNWRAP: return e->unwrap.operand;
    default: return nullptr;
    }
}

bool primed(LowerCtx *ctx, const AstExpr *e) {
    u64 v;
    return lwr_memo_find(ctx, LWR_Q_PRIMED, e, &v);
}

}  // namespace

bool lwr_memo_find(LowerCtx *ctx, u32 kind, const AstExpr *e, u64 *value) {
    sync(ctx);
    QueryMemo &m = ctx->memo;
    if (!m.cap) return false;
    for (u32 at = slot_of(e, kind, m.cap);; at = (at + 1) & (m.cap - 1)) {
        const QueryMemoSlot &s = m.slots[at];
        if (s.gen != m.gen) return false;
        if (s.node == e && s.kind == kind) {
            *value = s.value;
            return true;
        }
    }
}

void lwr_memo_keep(LowerCtx *ctx, u32 kind, const AstExpr *e, u64 value) {
    sync(ctx);
    QueryMemo &m = ctx->memo;
    if ((u64(m.live) + 1) * 2 > m.cap && !grow(ctx)) return;
    u32 at = slot_of(e, kind, m.cap);
    for (; m.slots[at].gen == m.gen; at = (at + 1) & (m.cap - 1))
        if (m.slots[at].node == e && m.slots[at].kind == kind) break;
    if (m.slots[at].gen != m.gen) m.live++;
    m.slots[at] = QueryMemoSlot{e, kind, m.gen, value};
}

void lwr_memo_forget(LowerCtx *ctx) { next_gen(ctx->memo); }

void lwr_memo_prime(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *below = e ? spine_child(e) : nullptr;
    u32 n = 0;
    for (const AstExpr *x = below; x && n < kPrimeMin && !primed(ctx, x); x = spine_child(x)) n++;
    if (n < kPrimeMin) return;
    WalkStack<const AstExpr *> links;
    for (const AstExpr *x = below; x && !primed(ctx, x); x = spine_child(x)) links.push(x);
    if (links.failed) return;
    for (u32 k = links.count; k-- > 0;) {
        const AstExpr *x = links.items[k];
        lwr_expr_type_ref(ctx, x);
        lwr_expr_struct_idx(ctx, x);
        lwr_expr_comp_layout(ctx, x);
        lwr_expr_rtype_kind(ctx, x);
        lwr_expr_is_string(ctx, x);
        lwr_memo_keep(ctx, LWR_Q_PRIMED, x, 1);
    }
}
