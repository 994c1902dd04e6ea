#include "check/scope.h"

#include "check/expr.h"
#include "check/names.h"
#include "check/report.h"

namespace {

constexpr u32 kScopeMinRows = 64;
constexpr u32 kIndexFirstCap = 64;
// Scopes of at most this many live rows are scanned rather than looked up in the index.
constexpr u32 kScanRows = 8;

using Slot = TcScopeIndex::Slot;

Slot *index_find(TcScopeIndex *ix, const char *name, u32 len, u32 h) {
    if (!ix->slots) return nullptr;
    for (u32 i = h & ix->mask;; i = (i + 1) & ix->mask) {
        Slot &s = ix->slots[i];
        if (!s.name) return nullptr;
        if (s.hash == h && same_text(s.name, s.len, name, len)) return &s;
    }
}

Slot *index_find(TcScopeIndex *ix, const char *name, u32 len) { return index_find(ix, name, len, name_hash(name, len)); }

bool index_grow(TcScopeIndex *ix, Arena *arena) {
    u32 cap = ix->slots ? (ix->mask + 1) * 2 : kIndexFirstCap;
    if (cap < kIndexFirstCap) return false;
    Slot *grown = vesk_arena_new_array<Slot>(arena, cap);
    if (!grown) return false;
    for (u32 i = 0; ix->slots && i <= ix->mask; i++) {
        const Slot &s = ix->slots[i];
        if (!s.name) continue;
        u32 j = s.hash & (cap - 1);
        while (grown[j].name) j = (j + 1) & (cap - 1);
        grown[j] = s;
    }
    ix->slots = grown;
    ix->mask = cap - 1;
    return true;
}

// The slot of the name, added when missing; null when the arena refuses.
Slot *index_slot(TcScopeIndex *ix, Arena *arena, const char *name, u32 len) {
    u32 h = name_hash(name, len);
    if (Slot *s = index_find(ix, name, len, h)) return s;
    if ((!ix->slots || ix->used + 1 > (ix->mask + 1) / 4 * 3) && !index_grow(ix, arena)) return nullptr;
    for (u32 i = h & ix->mask;; i = (i + 1) & ix->mask) {
        Slot &s = ix->slots[i];
        if (s.name) continue;
        s = Slot{name, len, h, 0};
        ix->used++;
        return &s;
    }
}

// Whether the index can be trusted: every row went through push and cut since it was last
// kept, and it never lacked room.
bool index_usable(const TcContext *ctx) { return !ctx->scope_names_lost && ctx->scope_synced == ctx->scope_count; }

bool row_named(const TcScopeRow &r, const char *name, u32 len) { return same_text(r.name, r.name_len, name, len); }

TcScopeRow *scan_innermost(TcContext *ctx, const char *name, u32 len) {
    // The rows of most functions fit the first chunk: scanned there without finding chunks.
    if (ctx->scope_count <= kScopeFirstChunk) {
        TcScopeRow *rows = ctx->scope_chunks[0];
        for (u32 i = ctx->scope_count; i > ctx->scope_floor; i--)
            if (row_named(rows[i - 1], name, len)) return &rows[i - 1];
        return nullptr;
    }
    for (u32 i = ctx->scope_count; i > ctx->scope_floor; i--)
        if (row_named(tc_scope_row(ctx, i - 1), name, len)) return &tc_scope_row(ctx, i - 1);
    return nullptr;
}

// The innermost row by the index: its position + 1, 0 for none, or ~0u when the index
// disagrees with the rows.
u32 indexed_innermost(TcContext *ctx, const char *name, u32 len) {
    Slot *s = index_find(&ctx->scope_names, name, len);
    if (!s || !s->row) return 0;
    if (s->row > ctx->scope_count || !row_named(tc_scope_row(ctx, s->row - 1), name, len)) return ~0u;
    return s->row;
}

// Enters the row at position `at` as its name's innermost.
void index_row(TcContext *ctx, u32 at) {
    TcScopeRow &r = tc_scope_row(ctx, at);
    r.shadowed = 0;
    r.first_declared = r.declared ? at + 1 : 0;
    if (Slot *s = index_slot(&ctx->scope_names, ctx->arena, r.name, r.name_len)) {
        r.shadowed = s->row;
        // The outermost declared row of the name is carried along its chain.
        if (s->row && tc_scope_row(ctx, s->row - 1).first_declared) r.first_declared = tc_scope_row(ctx, s->row - 1).first_declared;
        s->row = at + 1;
    } else {
        ctx->scope_names_lost = 1;
    }
    ctx->scope_synced = at + 1;
}

// Rows went in or out around the index: it starts again from the rows there are.
void resync(TcContext *ctx) {
    ctx->scope_names = TcScopeIndex{};
    ctx->scope_names_lost = 0;
    ctx->scope_synced = 0;
    for (u32 i = 0; i < ctx->scope_count; i++) index_row(ctx, i);
    ctx->scope_synced = ctx->scope_count;
}

// The next chunk of rows; false, said once, when the arena refuses it.
bool grow(TcContext *ctx, SrcPos at) {
    u32 k = 0;
    while (k < kScopeChunks && ctx->scope_chunks[k]) k++;
    TcScopeRow *chunk = k < kScopeChunks && ctx->scope_cap <= 0xFFFFFFFFu - (kScopeFirstChunk << k)
                            ? vesk_arena_new_array<TcScopeRow>(ctx->arena, u64(kScopeFirstChunk) << k)
                            : nullptr;
    if (!chunk) {
        if (!ctx->scope_oom_said) tc_error(ctx, at, vesk_arena_oom_message());
        ctx->scope_oom_said = 1;
        return false;
    }
    ctx->scope_chunks[k] = chunk;
    ctx->scope_cap += kScopeFirstChunk << k;
    return true;
}

}  // namespace

TcScopeRow *tc_scope_push(TcContext *ctx, const TcScopeRow &row) {
    if (ctx->scope_count >= ctx->scope_cap && !grow(ctx, row.decl_pos)) return nullptr;
    // Without room for the index every name is found by a scan from then on.
    if (!ctx->scope_names_lost && !index_usable(ctx)) resync(ctx);
    u32 at = ctx->scope_count++;
    TcScopeRow &r = tc_scope_row(ctx, at);
    r = row;
    if (!ctx->scope_names_lost) index_row(ctx, at);
    tc_memo_clear(ctx);
    return &r;
}

void tc_scope_cut(TcContext *ctx, u32 count) {
    if (count > ctx->scope_count) return;
    if (count < ctx->scope_kept) {
        ctx->scope_kept = 0;
        ctx->scope_kept_of = nullptr;
    }
    if (!index_usable(ctx)) {
        ctx->scope_count = count;
        if (!ctx->scope_names_lost) resync(ctx);
        tc_memo_clear(ctx);
        return;
    }
    if (count == ctx->scope_count) return;
    for (u32 i = ctx->scope_count; i > count; i--) {
        const TcScopeRow &r = tc_scope_row(ctx, i - 1);
        Slot *s = index_find(&ctx->scope_names, r.name, r.name_len);
        if (s && s->row == i) s->row = r.shadowed;
    }
    ctx->scope_count = count;
    ctx->scope_synced = count;
    tc_memo_clear(ctx);
}

TcScopeRow *find_local(TcContext *ctx, const char *name, u32 len) {
    // A few live rows are scanned: that costs less than hashing the name.
    if (!index_usable(ctx) || ctx->scope_count - ctx->scope_floor <= kScanRows) return scan_innermost(ctx, name, len);
    u32 row = indexed_innermost(ctx, name, len);
    if (row == ~0u) return scan_innermost(ctx, name, len);
    if (!row || row <= ctx->scope_floor) return nullptr;
    return &tc_scope_row(ctx, row - 1);
}

TcScopeRow *find_declared_local(TcContext *ctx, const char *name, u32 len) {
    u32 row = index_usable(ctx) ? indexed_innermost(ctx, name, len) : ~0u;
    if (row == ~0u) {
        for (u32 i = ctx->scope_floor; i < ctx->scope_count; i++)
            if (tc_scope_row(ctx, i).declared && row_named(tc_scope_row(ctx, i), name, len)) return &tc_scope_row(ctx, i);
        return nullptr;
    }
    if (!row || row <= ctx->scope_floor) return nullptr;
    // The rows of one name are chained from the innermost outwards, and each knows the
    // outermost declared one; only one a floor hides needs the walk.
    u32 first = tc_scope_row(ctx, row - 1).first_declared;
    if (!first) return nullptr;
    if (first > ctx->scope_floor && row_named(tc_scope_row(ctx, first - 1), name, len)) return &tc_scope_row(ctx, first - 1);
    TcScopeRow *outermost = nullptr;
    for (; row > ctx->scope_floor; row = tc_scope_row(ctx, row - 1).shadowed) {
        TcScopeRow &r = tc_scope_row(ctx, row - 1);
        if (!row_named(r, name, len)) break;
        if (r.declared) outermost = &r;
    }
    return outermost;
}

u32 tc_scope_open(TcContext *ctx) {
    ctx->block_depth++;
    return ctx->scope_count;
}

void tc_scope_close(TcContext *ctx, u32 opened) {
    for (u32 i = 0; ctx->frozen_rows && i < ctx->scope_count; i++) {
        TcScopeRow &r = tc_scope_row(ctx, i);
        if (!r.freeze_note || r.freeze_depth != ctx->block_depth) continue;
        r.readonly = 0;
        r.readonly_reason = 0;
        r.freeze_depth = 0;
        r.freeze_note = nullptr;
        ctx->frozen_rows--;
    }
    tc_scope_cut(ctx, opened);
    ctx->block_depth--;
}
