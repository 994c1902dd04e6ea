// What one statement's checks remember of its expressions. The memo is emptied by raising its
// generation, so emptying it costs nothing however often the scope changes; a slot of an older
// generation is free.
#include <cstring>

#include "check/expr.h"
#include "check/names.h"

namespace {

constexpr u32 kMemoFirstCap = 256;

using Slot = TcExprMemo::Slot;

bool current(const TcExprMemo &m, const Slot &s) { return s.expr && s.gen == m.gen; }

const Slot *lookup(const TcExprMemo &m, const AstExpr *e) {
    if (!m.live) return nullptr;
    if (!m.hashed) {
        for (u32 i = 0; i < m.near_count; i++)
            if (m.near[i].expr == e) return &m.near[i];
        return nullptr;
    }
    if (!m.slots) return nullptr;
    for (u32 i = ptr_hash(e) & m.mask;; i = (i + 1) & m.mask) {
        const Slot &s = m.slots[i];
        if (!current(m, s)) return nullptr;
        if (s.expr == e) return &s;
    }
}

bool grow(TcExprMemo *m, Arena *arena) {
    u32 cap = m->slots ? (m->mask + 1) * 2 : kMemoFirstCap;
    if (cap < kMemoFirstCap) return false;
    Slot *grown = vesk_arena_new_array<Slot>(arena, cap);
    if (!grown) return false;
    for (u32 i = 0; m->slots && i <= m->mask; i++) {
        const Slot &s = m->slots[i];
        if (!current(*m, s)) continue;
        u32 j = ptr_hash(s.expr) & (cap - 1);
        while (grown[j].expr) j = (j + 1) & (cap - 1);
        grown[j] = s;
    }
    m->slots = grown;
    m->mask = cap - 1;
    return true;
}

// The expression's hashed slot, taken when it has none; null when the arena refuses.
Slot *hashed_slot(TcContext *ctx, const AstExpr *e) {
    TcExprMemo &m = ctx->expr_memo;
    if (m.gen == 0) m.gen = 1;
    if ((!m.slots || m.live + 1 > (m.mask + 1) / 2) && !grow(&m, ctx->arena)) return nullptr;
    for (u32 i = ptr_hash(e) & m.mask;; i = (i + 1) & m.mask) {
        Slot &s = m.slots[i];
        if (current(m, s)) {
            if (s.expr == e) return &s;
            continue;
        }
        s = Slot{};
        s.expr = e;
        s.gen = m.gen;
        m.live++;
        return &s;
    }
}

// The expression's slot, taken when it has none; null when the arena refuses.
Slot *slot_for(TcContext *ctx, const AstExpr *e) {
    TcExprMemo &m = ctx->expr_memo;
    if (!m.hashed) {
        for (u32 i = 0; i < m.near_count; i++)
            if (m.near[i].expr == e) return &m.near[i];
        if (m.near_count < kMemoNear) {
            Slot &s = m.near[m.near_count++];
            s = Slot{};
            s.expr = e;
            m.live++;
            return &s;
        }
        // The statement holds more: its answers so far move to the hashed slots.
        m.hashed = 1;
        m.live = 0;
        for (u32 i = 0; i < m.near_count; i++) {
            Slot *s = hashed_slot(ctx, m.near[i].expr);
            if (!s) return nullptr;
            s->flags = m.near[i].flags;
            s->type = m.near[i].type;
        }
    }
    return hashed_slot(ctx, e);
}

}  // namespace

void tc_memo_clear(TcContext *ctx) {
    TcExprMemo &m = ctx->expr_memo;
    if (!m.live && !m.hashed) return;
    m.live = 0;
    m.near_count = 0;
    if (!m.hashed) return;
    m.hashed = 0;
    if (++m.gen == 0) {
        // After four billion generations a stale slot would look current again.
        if (m.slots) std::memset(static_cast<void *>(m.slots), 0, sizeof(Slot) * (u64(m.mask) + 1));
        m.gen = 1;
    }
}

bool tc_memo_type(const TcContext *ctx, const AstExpr *e, RType *out) {
    const Slot *s = lookup(ctx->expr_memo, e);
    if (!s || !(s->flags & MEMO_TYPE)) return false;
    *out = s->type;
    return true;
}

void tc_memo_put_type(TcContext *ctx, const AstExpr *e, const RType &type) {
    if (Slot *s = slot_for(ctx, e)) {
        s->type = type;
        s->flags |= MEMO_TYPE;
    }
}

bool tc_memo_volatile(const TcContext *ctx, const AstExpr *e, bool *out) {
    const Slot *s = lookup(ctx->expr_memo, e);
    if (!s || !(s->flags & MEMO_VOLATILE_SEEN)) return false;
    *out = (s->flags & MEMO_VOLATILE) != 0;
    return true;
}

void tc_memo_put_volatile(TcContext *ctx, const AstExpr *e, bool is_volatile) {
    if (Slot *s = slot_for(ctx, e)) s->flags = u8((s->flags & MEMO_TYPE) | MEMO_VOLATILE_SEEN | (is_volatile ? MEMO_VOLATILE : 0));
}
