/*
 * Keeps the limits and the output callback of compile-time runs in thread-local variables, so a
 * setting made on one thread is not seen on another. The limit setters replace 0 by the default
 * and clamp what is too large, so the getters return positive numbers. Printed text goes through
 * vesk_ct_out, which picks the callback or standard output at the moment of the call.
 */
#include "comptime/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local i64 g_ct_fuel = kCtDefaultFuel;
thread_local i64 g_ct_depth = kCtDefaultDepth;
thread_local i64 g_ct_memory = kCtDefaultMemory;
thread_local CtOutputFn g_ct_output = nullptr;
thread_local void *g_ct_output_user = nullptr;

}  // namespace

void vesk_comptime_set_fuel(u64 fuel) {
    g_ct_fuel = fuel == 0 || fuel > u64(INT64_MAX) ? (fuel ? INT64_MAX : kCtDefaultFuel) : i64(fuel);
}

i64 vesk_comptime_fuel() { return g_ct_fuel; }

// The default is also the ceiling: 100 is kept, 100000 becomes 65536.
void vesk_comptime_set_depth(u64 depth) { g_ct_depth = depth == 0 || depth > u64(kCtDefaultDepth) ? kCtDefaultDepth : i64(depth); }

i64 vesk_comptime_depth() { return g_ct_depth; }

void vesk_comptime_set_memory(u64 bytes) { g_ct_memory = bytes == 0 || bytes > u64(INT64_MAX) ? (bytes ? INT64_MAX : kCtDefaultMemory) : i64(bytes); }

i64 vesk_comptime_memory() { return g_ct_memory; }

void vesk_comptime_set_output(CtOutputFn fn, void *user) {
    g_ct_output = fn;
    g_ct_output_user = fn ? user : nullptr;
}

CtOutputFn vesk_comptime_output(void **user) {
    *user = g_ct_output_user;
    return g_ct_output;
}

void vesk_ct_out(const char *text, u32 len) {
    if (!g_ct_output) {
        std::fwrite(text, 1, len, stdout);
        std::fflush(stdout);
        return;
    }
    // The callback gets a NUL-terminated copy, whole, in one call.
    char small[512];
    // One byte is kept for the NUL: 511 bytes still fit the stack buffer, 512 go to the heap.
    char *buf = len < sizeof small ? small : static_cast<char *>(std::malloc(u64(len) + 1));
    if (!buf) return;
    std::memcpy(buf, text, len);
    buf[len] = 0;
    g_ct_output(g_ct_output_user, buf, len);
    if (buf != small) std::free(buf);
}
