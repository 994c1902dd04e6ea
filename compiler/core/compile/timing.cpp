/*
 * Keeps a small table of phase totals per thread: a mark prints the time since the caller's last
 * stamp and adds it to the phase's row, and printing the totals empties the table. Take and put
 * move that table out and back, so a nested compile can run its own marks between them.
 */
#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1 until the environment is first read; the answer then holds for the thread.
thread_local i32 t_timing = -1;
thread_local TimingTotals t_totals;

bool timing_on() {
    if (t_timing < 0) t_timing = std::getenv("VESK_TIMING") ? 1 : 0;
    return t_timing == 1;
}

}  // namespace

f64 mod_tm_now() {
    using namespace std::chrono;
    return duration<f64, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void mod_tm_mark(const char *phase, const char *path, u32 path_len, f64 *last) {
    f64 now = mod_tm_now();
    if (timing_on()) {
        f64 ms = now - *last;
        std::fprintf(stderr, "[timing]   %-10s %6.0f ms  %.*s\n", phase, ms, path ? int(path_len) : 0, path ? path : "");
        TimingTotals &t = t_totals;
        u32 k = 0;
        while (k < t.count && std::strcmp(t.names[k], phase) != 0) k++;
        if (k == t.count && k < kTimingPhasesMax) {
            // Stores the pointer, so the phase string must outlive the totals. With 12 phases
            // present, a new one gets its line but no total.
            t.names[k] = phase;
            t.ms[k] = 0;
            t.count++;
        }
        if (k < t.count) t.ms[k] += ms;
    }
    *last = now;
}

void mod_tm_print_totals() {
    TimingTotals &t = t_totals;
    if (!t.count) return;
    std::fputs("[timing] compile totals:", stderr);
    for (u32 k = 0; k < t.count; k++) {
        const char *name = t.names[k];
        while (*name == ' ') name++;
        std::fprintf(stderr, " %s %.0f", name, t.ms[k]);
    }
    std::fputs(" ms\n", stderr);
    t.count = 0;
}

TimingTotals mod_tm_take_totals() {
    TimingTotals taken = t_totals;
    t_totals.count = 0;
    return taken;
}

void mod_tm_put_totals(const TimingTotals *totals) { t_totals = *totals; }
