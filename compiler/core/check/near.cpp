#include "check/near.h"

#include <cstdio>
#include <cstring>

#include "check/names.h"
#include "check/report.h"

namespace {

// Names longer than this are never compared.
constexpr u32 kNearMaxLen = 64;

// Insertions, deletions and substitutions, each costing one, when at most limit (else limit
// + 1): only the cells within limit of the diagonal are computed, and a row whose cells all
// pass the limit ends the count.
u32 edit_distance(const char *a, u32 an, const char *b, u32 bn, u32 limit) {
    constexpr u32 kFar = kNearMaxLen + 8;
    u32 row[kNearMaxLen + 1];
    for (u32 j = 0; j <= bn; j++) row[j] = j <= limit ? j : kFar;
    for (u32 i = 1; i <= an; i++) {
        u32 lo = i > limit ? i - limit : 1, hi = i + limit < bn ? i + limit : bn;
        u32 diagonal = lo > 1 ? row[lo - 1] : row[0];
        row[0] = i <= limit ? i : kFar;
        if (lo > 1) row[lo - 1] = kFar;
        u32 least = row[0];
        for (u32 j = lo; j <= hi; j++) {
            u32 above = row[j];
            u32 best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
            if (best < least) least = best;
        }
        if (hi < bn) row[hi + 1] = kFar;
        if (least > limit) return limit + 1;
    }
    return row[bn] <= limit ? row[bn] : limit + 1;
}

}  // namespace

namespace {

// The score of a candidate, or 5 when it is not close enough.
u32 near_score(const char *typed, u32 typed_len, bool prefixed, const char *candidate, u32 candidate_len) {
    if (!candidate || !candidate_len) return 5;
    if (!prefixed && same_text(typed, typed_len, candidate, candidate_len)) return 5;
    if (typed_len > kNearMaxLen || candidate_len > kNearMaxLen) return 5;
    u32 limit = typed_len <= 4 ? 1 : 2;
    // Lengths further apart than the limit cannot come within it.
    u32 gap = typed_len > candidate_len ? typed_len - candidate_len : candidate_len - typed_len;
    if (gap > limit) return 5;
    // An edit adds at most one byte value and removes at most one: names whose sets of byte
    // values differ by more cannot be close.
    u64 ta = 0, ca = 0;
    for (u32 i = 0; i < typed_len; i++) ta |= u64(1) << (u8(typed[i]) & 63);
    for (u32 i = 0; i < candidate_len; i++) ca |= u64(1) << (u8(candidate[i]) & 63);
    if (u32(__builtin_popcountll(ta ^ ca)) > 2 * limit) return 5;
    bool prefix_of = typed_len >= 3 && typed_len < candidate_len && std::memcmp(typed, candidate, typed_len) == 0;
    u32 d = edit_distance(typed, typed_len, candidate, candidate_len, limit);
    if (d > limit) return 5;
    u32 m = d < 3 ? d : 3;
    u32 score = 2 * m;
    if (prefix_of) score = 2 * ((m + 1) / 2) - 1;
    return score;
}

void take(NearName *best, u32 score, u64 order, const char *prefix, u32 prefix_len, const char *candidate, u32 candidate_len) {
    best->score = score;
    best->order = order;
    std::memcpy(best->text, prefix, prefix_len);
    std::memcpy(best->text + prefix_len, candidate, candidate_len);
    best->text[prefix_len + candidate_len] = 0;
}

}  // namespace

void near_consider(NearName *best, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                   const char *candidate, u32 candidate_len) {
    u32 score = near_score(typed, typed_len, prefix_len > 0, candidate, candidate_len);
    if (score >= best->score || u64(prefix_len) + candidate_len > 158) return;
    take(best, score, best->order, prefix, prefix_len, candidate, candidate_len);
}

void near_offer(NearName *best, u64 order, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                const char *candidate, u32 candidate_len) {
    u32 score = near_score(typed, typed_len, prefix_len > 0, candidate, candidate_len);
    if (score > best->score || (score == best->score && order >= best->order) || score >= 5) return;
    if (u64(prefix_len) + candidate_len > 158) return;
    take(best, score, order, prefix, prefix_len, candidate, candidate_len);
}

// Names of one length read for one miss, at most.
constexpr u32 kNearPerLength = 256;

// One table's names by length: the positions of its first kNearPerLength names of length n, in
// table order. A table only grows at its end (the module's variables are added as they are
// checked): the names added since the last miss join their lists, so each name is indexed once.
struct NearTable {
    u32 *at[kNearMaxLen + 1];
    u32 count[kNearMaxLen + 1];
    u32 built_for;  // the table's count when it was last brought up to date
};

struct TcNearTables {
    NearTable globals, consts, fns;
    NameIndex module_globals;  // the module's variables by name, first of a name
    const AstConst **module_global_list;
    bool module_globals_made;
};

namespace {

template <typename NameAt> void update_table(Arena *arena, NearTable *t, u32 count, NameAt name_at) {
    if (count < t->built_for) {
        std::memset(t->count, 0, sizeof t->count);
        t->built_for = 0;
    }
    for (u32 i = t->built_for; i < count; i++) {
        u32 len = 0;
        if (!name_at(i, &len) || len > kNearMaxLen || t->count[len] == kNearPerLength) continue;
        if (!t->at[len] && !(t->at[len] = vesk_arena_new_array<u32>(arena, kNearPerLength))) continue;
        t->at[len][t->count[len]++] = i;
    }
    t->built_for = count;
}

template <typename NameAt>
void offer_table(NearTable *t, NearName *best, const char *typed, u32 typed_len, u64 base, NameAt name_at) {
    if (typed_len > kNearMaxLen) return;
    u32 limit = typed_len <= 4 ? 1 : 2;
    u32 lo = typed_len > limit ? typed_len - limit : 1, hi = typed_len + limit > kNearMaxLen ? kNearMaxLen : typed_len + limit;
    for (u32 n = lo; n <= hi; n++) {
        for (u32 k = 0; k < t->count[n]; k++) {
            u32 i = t->at[n][k], len = 0;
            const char *name = name_at(i, &len);
            near_offer(best, base + i, typed, typed_len, "", 0, name, len);
        }
    }
}

TcNearTables *tables_of(TcContext *ctx) {
    if (!ctx->near) ctx->near = vesk_arena_new<TcNearTables>(ctx->arena);
    return ctx->near;
}

}  // namespace

void near_module_names(TcContext *ctx, NearName *best, const char *typed, u32 typed_len, u64 base) {
    TcNearTables *t = tables_of(ctx);
    if (!t) return;
    auto global_at = [ctx](u32 i, u32 *len) -> const char * {
        *len = ctx->globals[i].name_len;
        return ctx->globals[i].name;
    };
    auto const_at = [ctx](u32 i, u32 *len) -> const char * {
        *len = ctx->consts[i]->name_len;
        return ctx->consts[i]->name;
    };
    auto fn_at = [ctx](u32 i, u32 *len) -> const char * {
        const TcFnEntry &f = ctx->fns[i];
        if (f.has_receiver || std::memchr(f.name, '.', f.name_len)) return nullptr;
        *len = f.name_len;
        return f.name;
    };
    update_table(ctx->arena, &t->globals, ctx->global_count, global_at);
    update_table(ctx->arena, &t->consts, ctx->const_count, const_at);
    update_table(ctx->arena, &t->fns, ctx->fn_count, fn_at);
    offer_table(&t->globals, best, typed, typed_len, base, global_at);
    offer_table(&t->consts, best, typed, typed_len, base + (u64(1) << 32), const_at);
    offer_table(&t->fns, best, typed, typed_len, base + (u64(2) << 32), fn_at);
}

const AstConst *near_module_global(TcContext *ctx, const char *name, u32 len) {
    TcNearTables *t = tables_of(ctx);
    if (!t) return nullptr;
    if (!t->module_globals_made) {
        t->module_globals_made = true;
        u32 count = 0;
        for (const AstConst *g = ctx->module->globals; g; g = g->next) count++;
        t->module_global_list = count ? vesk_arena_new_array<const AstConst *>(ctx->arena, count) : nullptr;
        if (count && (!t->module_global_list || !name_index_init(&t->module_globals, ctx->arena, count))) {
            t->module_global_list = nullptr;
            return nullptr;
        }
        u32 i = 0;
        for (const AstConst *g = ctx->module->globals; g; g = g->next, i++) {
            t->module_global_list[i] = g;
            name_index_add(&t->module_globals, g->name, g->name_len, i);
        }
    }
    i32 at = t->module_global_list ? name_index_find(&t->module_globals, name, len) : -1;
    return at >= 0 ? t->module_global_list[at] : nullptr;
}

void tc_error_near(TcContext *ctx, SrcPos pos, const char *message, const NearName &best) {
    if (best.score > 4) {
        tc_error(ctx, pos, message);
        return;
    }
    char hint[200];
    std::snprintf(hint, sizeof hint, "did you mean '%s'?", best.text);
    tc_error_hint(ctx, pos, message, hint);
}
