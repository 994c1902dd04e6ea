// File URIs and paths.
#include "paths.h"

#include <cstdio>
#include <cstring>

#include "front/paths.h"
#include "front/platform.h"

namespace {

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
    if (!vesk_path_normalize(out, 1024)) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool path_to_uri(const char *path, strbuf *out) {
    bool drive = path[0] && path[1] == ':';
    bool absolute = drive || path[0] == '/' || path[0] == '\\';
    strbuf full{};
    if (!absolute) {
        char cwd[1024];
        if (!vesk_getcwd(cwd, sizeof cwd)) return false;
        strbuf_append(&full, cwd);
        strbuf_append(&full, "/");
    }
    strbuf_append(&full, path);
    if (full.failed) {
        strbuf_free(&full);
        return false;
    }
    vesk_path_normalize(full.text, full.capacity);
    const char *p = full.text;
    drive = p[0] && p[1] == ':';
    strbuf_append(out, drive ? "file:///" : "file://");
    static const char kKept[] = "/-._~!$&'()*+,;=@";
    for (u64 i = 0; p[i]; i++) {
        char c = p[i] == '\\' ? '/' : p[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c && std::strchr(kKept, c)) || (c == ':' && i == 1 && drive);
        if (plain) strbuf_append_n(out, &c, 1);
        else strbuf_appendf(out, "%%%02X", unsigned(u8(c)));
    }
    strbuf_free(&full);
    return !out->failed;
}
