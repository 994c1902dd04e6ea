#include "check/near.h"

#include <cstdio>
#include <cstring>

#include "check/report.h"

namespace {

// Names longer than this are never compared.
constexpr u32 kNearMaxLen = 64;

// Insertions, deletions and substitutions, each costing one.
u32 edit_distance(const char *a, u32 an, const char *b, u32 bn) {
    u32 row[kNearMaxLen + 1];
    for (u32 j = 0; j <= bn; j++) row[j] = j;
    for (u32 i = 1; i <= an; i++) {
        u32 diagonal = row[0];
        row[0] = i;
        for (u32 j = 1; j <= bn; j++) {
            u32 above = row[j];
            u32 best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            if (above + 1 < best) best = above + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[bn];
}

}  // namespace

void near_consider(NearName *best, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                   const char *candidate, u32 candidate_len) {
    if (!candidate || !candidate_len) return;
    if (!prefix_len && same_text(typed, typed_len, candidate, candidate_len)) return;
    if (typed_len > kNearMaxLen || candidate_len > kNearMaxLen) return;
    u32 limit = typed_len <= 4 ? 1 : 2;
    // Lengths further apart than the limit cannot come within it.
    u32 gap = typed_len > candidate_len ? typed_len - candidate_len : candidate_len - typed_len;
    if (gap > limit) return;
    bool prefix_of = typed_len >= 3 && typed_len < candidate_len && std::memcmp(typed, candidate, typed_len) == 0;
    u32 d = edit_distance(typed, typed_len, candidate, candidate_len);
    if (d > limit) return;
    u32 m = d < 3 ? d : 3;
    u32 score = 2 * m;
    if (prefix_of) score = 2 * ((m + 1) / 2) - 1;
    if (score >= best->score || u64(prefix_len) + candidate_len > 158) return;
    best->score = score;
    std::memcpy(best->text, prefix, prefix_len);
    std::memcpy(best->text + prefix_len, candidate, candidate_len);
    best->text[prefix_len + candidate_len] = 0;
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
