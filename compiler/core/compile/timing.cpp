#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 kPhasesMax = 12;

struct PhaseTotal {
    const char *name;
    f64 ms;
};

thread_local i32 t_timing = -1;
thread_local PhaseTotal t_totals[kPhasesMax];
thread_local u32 t_ntotals;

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
        u32 k = 0;
        while (k < t_ntotals && std::strcmp(t_totals[k].name, phase) != 0) k++;
        if (k == t_ntotals && k < kPhasesMax) t_totals[t_ntotals++] = PhaseTotal{phase, 0};
        if (k < t_ntotals) t_totals[k].ms += ms;
    }
    *last = now;
}

void mod_tm_print_totals() {
    if (!t_ntotals) return;
    std::fputs("[timing] compile totals:", stderr);
    for (u32 k = 0; k < t_ntotals; k++) {
        const char *name = t_totals[k].name;
        while (*name == ' ') name++;
        std::fprintf(stderr, " %s %.0f", name, t_totals[k].ms);
    }
    std::fputs(" ms\n", stderr);
    t_ntotals = 0;
}
