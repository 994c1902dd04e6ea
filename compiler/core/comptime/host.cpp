#include "comptime/host.h"

namespace {

constexpr u32 kHostDepthMax = 32;

// Two compiles on two threads (a server, an embedding host) each see their own.
thread_local const ComptimeHost *t_host;
thread_local const ComptimeHost *t_pushed[kHostDepthMax];
thread_local u32 t_depth;

}  // namespace

void vesk_comptime_set_host(const ComptimeHost *host) { t_host = host; }

bool vesk_comptime_has_host() { return t_host != nullptr; }

const ComptimeHost *vesk_comptime_host() { return t_host; }

bool vesk_comptime_push_host(const ComptimeHost *host) {
    if (t_depth == kHostDepthMax) return false;
    t_pushed[t_depth++] = t_host;
    t_host = host;
    return true;
}

void vesk_comptime_pop_host() {
    if (t_depth) t_host = t_pushed[--t_depth];
}
