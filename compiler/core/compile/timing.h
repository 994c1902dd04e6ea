// Phase timings of a compile, printed on standard error when VESK_TIMING is set: one line per
// mark, and the totals per phase when the compile ends. The clock is monotonic; the switch and
// the totals are per thread, so two compiles at once keep their own.
#pragma once

#include "front/base.h"

// The time now in milliseconds (monotonic).
f64 mod_tm_now();
// Ends a phase begun at *last: prints its line and adds it to the phase's total when timing
// is on; *last becomes now. The path may be null.
void mod_tm_mark(const char *phase, const char *path, u32 path_len, f64 *last);
// Prints "[timing] compile totals:" with every phase's total and clears them (nothing when
// none were collected).
void mod_tm_print_totals();

inline constexpr u32 kTimingPhasesMax = 12;
// The totals of the compiles running on this thread, set aside while a nested compile (shader
// emission) collects and prints its own.
struct TimingTotals {
    const char *names[kTimingPhasesMax];
    f64 ms[kTimingPhasesMax];
    u32 count;
};
// Takes the totals collected so far, leaving none; put gives them back.
TimingTotals mod_tm_take_totals();
void mod_tm_put_totals(const TimingTotals *totals);
