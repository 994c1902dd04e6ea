// Suggestions for a name that missed: of the candidates a lookup offers, the one closest to what
// was written becomes the hint "did you mean '...'?".
#pragma once

#include "check/check.h"

// The best candidate so far; a search starts from near_begin.
struct NearName {
    char text[160];  // the prefix and the candidate, NUL-terminated
    u32 score;       // lower is closer; 5 means none yet
    u64 order;       // near_offer: where the candidate stands among all offered
};
inline NearName near_begin() { return NearName{{0}, 5, ~0ull}; }

// Scores one candidate for the typed name; the suggestion would read prefix + candidate.
void near_consider(NearName *best, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                   const char *candidate, u32 candidate_len);
// The same, for candidates offered out of their order: among equal scores the lowest order
// wins, as the first offered would.
void near_offer(NearName *best, u64 order, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                const char *candidate, u32 candidate_len);
// The module's variables, constants and plain functions near the typed name, looked up by
// their lengths: only lengths close enough are read, and at most a fixed number of names of
// each length, so a program of many misses and many names stays linear. Their orders follow
// from base (a table each).
void near_module_names(TcContext *ctx, NearName *best, const char *typed, u32 typed_len, u64 base);
// A variable of the module of that name, looked up by hash (null for none).
const AstConst *near_module_global(TcContext *ctx, const char *name, u32 len);

// The message, with "did you mean '...'?" as its hint when a candidate came close enough.
void tc_error_near(TcContext *ctx, SrcPos pos, const char *message, const NearName &best);
