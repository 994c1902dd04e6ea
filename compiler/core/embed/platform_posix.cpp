// The embedding's system calls on POSIX.
#include "embed/platform.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

char g_home[1024];
std::once_flag g_home_once;

void find_home() {
    Dl_info info{};
    // Names the module from the address of a function inside it, so a shared library finds its own
    // path, not the host program's.
    if (!dladdr(reinterpret_cast<const void *>(&ev_home_dir), &info) || !info.dli_fname) return;
    u64 n = std::strlen(info.dli_fname);
    if (n >= sizeof g_home) return;
    std::memcpy(g_home, info.dli_fname, n + 1);
    // Keeps what precedes the last slash: /opt/x/lib.so gives /opt/x.
    char *cut = std::strrchr(g_home, '/');
    if (cut) *cut = 0;
    else g_home[0] = 0;
}

}  // namespace

const char *ev_home_dir() {
    std::call_once(g_home_once, find_home);
    return g_home;
}

i64 ev_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return i64(t.tv_sec) * 1000000 + i64(t.tv_nsec) / 1000;
}

void ev_die(const char *text, u64 len) {
    while (len) {
        ssize_t n = write(2, text, len);
        // A short write moves on past the bytes taken; an error ends the loop, and the process
        // still exits.
        if (n <= 0) break;
        text += n;
        len -= u64(n);
    }
    _exit(101);
}
