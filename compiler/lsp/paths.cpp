// File URIs and paths.
#include "paths.h"

#include <cstring>

namespace {

// Turns file URIs into paths in one pass over the bytes, decoding escapes through hex_digit, whose
// -1 leaves a malformed "%" as it stands.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool uri_to_path(const char *uri, char out[1024]) {
    out[0] = 0;
    if (!uri || std::strncmp(uri, "file:///", 8) != 0) return false;
    const char *p = uri + 7;
    if (p[1] && (p[2] == ':' || (p[2] == '%' && p[3] == '3' && (p[4] == 'a' || p[4] == 'A')))) p++;
    u32 n = 0;
    while (*p) {
        char c = *p;
        int hi = c == '%' ? hex_digit(p[1]) : -1;
        // Read only after a valid first digit, so a "%" at the end never leads past the NUL.
        int lo = hi >= 0 ? hex_digit(p[2]) : -1;
        if (lo >= 0) {
            c = char(hi * 16 + lo);
            p += 3;
        } else {
            p++;
        }
        if (c == 0 || n == 1023) {
            out[0] = 0;
            return false;
        }
        out[n++] = c;
    }
    out[n] = 0;
    return true;
}
