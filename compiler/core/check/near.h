// Suggestions for a name that missed: of the candidates a lookup offers, the one closest to what
// was written becomes the hint "did you mean '...'?".
#pragma once

#include "check/check.h"

// The best candidate so far; a search starts from near_begin.
struct NearName {
    char text[160];  // the prefix and the candidate, NUL-terminated
    u32 score;       // lower is closer; 5 means none yet
};
inline NearName near_begin() { return NearName{{0}, 5}; }

// Scores one candidate for the typed name; the suggestion would read prefix + candidate.
void near_consider(NearName *best, const char *typed, u32 typed_len, const char *prefix, u32 prefix_len,
                   const char *candidate, u32 candidate_len);
// The message, with "did you mean '...'?" as its hint when a candidate came close enough.
void tc_error_near(TcContext *ctx, SrcPos pos, const char *message, const NearName &best);
