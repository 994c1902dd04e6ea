#include "test_spawn.h"

u64 test_windows_quote(const char *arg, char *out) {
    u64 n = 0;
    out[n++] = '"';
    for (const char *p = arg;; p++) {
        u64 slashes = 0;
        while (*p == '\\') {
            slashes++;
            p++;
        }
        // Backslashes are literal unless a quote follows them, the closing one included.
        u64 copies = *p == '"' || *p == 0 ? slashes * 2 : slashes;
        for (u64 i = 0; i < copies; i++) out[n++] = '\\';
        if (*p == 0) break;
        if (*p == '"') out[n++] = '\\';
        out[n++] = *p;
    }
    out[n++] = '"';
    out[n] = 0;
    return n;
}
