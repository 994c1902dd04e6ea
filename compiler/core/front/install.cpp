// Where an installation keeps what the toolchain reads, found from the program's own path.
#include "front/install.h"

#include <cstdio>
#include <cstring>

#include "front/platform.h"

// Both separators count on every platform, and the last one is left out: "/usr/bin/vesk" gives n =
// 8 and "/usr/bin".
bool home_of_exe(const char *exe, char *out, u64 cap) {
    const char *sep = nullptr;
    for (const char *p = exe; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    u64 n = sep ? u64(sep - exe) : 0;
    // Equality fails too, because the terminating NUL needs a byte of its own.
    if (n >= cap) return false;
    std::memcpy(out, exe, n);
    out[n] = 0;
    return true;
}

namespace {

bool file_opens(const char *dir, const char *name) {
    char path[1200];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
    // A truncated path could name a different file, so it counts as not opening.
    if (n < 0 || size_t(n) >= sizeof path) return false;
    FILE *f = vesk_fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

bool installed_data_of_home(const char *home, char *out, u64 cap) {
    const char *sep = nullptr;
    for (const char *p = home; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    // Cutting the last component turns "/usr/bin" into "/usr/share/vesk". A home without a
    // separator has nothing to cut and goes up through "..".
    int n = sep ? std::snprintf(out, cap, "%.*s/share/vesk", int(sep - home), home)
                : std::snprintf(out, cap, "%s/../share/vesk", home);
    return n >= 0 && u64(n) < cap;
}

bool stdlib_of_home(const char *home, char *out, u64 cap) {
    // Beside the program first, then where an installation puts it, then three levels up (the
    // build tree of a checkout).
    char here[1100], data[1100], installed[1100], up[1100];
    int a = std::snprintf(here, sizeof here, "%s/stdlib", home);
    int b = std::snprintf(up, sizeof up, "%s/../../../stdlib", home);
    // Checking up is enough for here as well, since its suffix is longer and both buffers have the
    // same size.
    if (a < 0 || b < 0 || size_t(b) >= sizeof up) return false;
    int c = -1;
    // An installed path that does not fit only drops this candidate; the other two are still
    // tried.
    if (installed_data_of_home(home, data, sizeof data)) c = std::snprintf(installed, sizeof installed, "%s/stdlib", data);
    bool has_installed = c >= 0 && size_t(c) < sizeof installed;
    const char *dir = here;
    if (!file_opens(here, "io.vesk")) {
        if (has_installed && file_opens(installed, "io.vesk")) dir = installed;
        else if (file_opens(up, "io.vesk")) dir = up;
    }
    size_t n = std::strlen(dir);
    if (n >= cap) return false;
    std::memcpy(out, dir, n + 1);
    return true;
}

