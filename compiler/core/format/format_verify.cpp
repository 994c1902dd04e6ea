// The self-check: the output must split into the input's regions and, region by region,
// scan to the input's tokens (code, view and test) or hold its text up to trailing
// whitespace (every other kind).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
#include "front/token.h"

namespace {

// The regions of a split that hold more than spaces, tabs, carriage returns and line feeds.
u32 regions_with_text(const RegionList *split, Region *out) {
    Region all[kFmtMaxRegions];
    u32 count = fmt_region_list(split, all), n = 0;
    for (u32 i = 0; i < count; i++) {
        const Region &r = all[i];
        for (u64 k = 0; k < r.len; k++) {
            char c = r.text[k];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                out[n++] = r;
                break;
            }
        }
    }
    return n;
}

// A heap copy of the text whose every line lost its trailing spaces, tabs and carriage
// returns and ends with one line feed; *out_len leaves out the line feeds at the end. Null
// when memory runs out.
char *plain_norm(const char *text, u64 len, u64 *out_len) {
    u64 cap = 4096, n = 0;
    char *copy = static_cast<char *>(malloc(cap));
    u64 pos = 0;
    while (copy && pos < len) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
        u64 end = nl ? u64(nl - text) : len;
        u64 next = nl ? end + 1 : len;
        u64 cut = end;
        while (cut > pos && (text[cut - 1] == ' ' || text[cut - 1] == '\t' || text[cut - 1] == '\r'))
            cut--;
        u64 need = n + (cut - pos) + 1;
        if (need > cap) {
            while (cap < need) cap *= 2;
            char *grown = static_cast<char *>(realloc(copy, cap));
            if (!grown) free(copy);
            copy = grown;
            if (!copy) break;
        }
        memcpy(copy + n, text + pos, cut - pos);
        n += cut - pos;
        copy[n++] = '\n';
        pos = next;
    }
    if (!copy) return nullptr;
    while (n > 0 && copy[n - 1] == '\n') n--;
    *out_len = n;
    return copy;
}

bool plain_same(const Region &a, const Region &b) {
    u64 la = 0, lb = 0;
    char *na = plain_norm(a.text, a.len, &la);
    char *nb = plain_norm(b.text, b.len, &lb);
    bool same = na && nb && la == lb && memcmp(na, nb, la) == 0;
    free(na);
    free(nb);
    return same;
}

struct Reason {
    char *buf;
    u64 cap;
    bool say(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

bool Reason::say(const char *format, ...) {
    if (buf && cap > 0) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, cap, format, ap);
        va_end(ap);
    }
    return false;
}

bool token_differs(const FmtToken &x, const FmtToken &y) {
    u32 lx = fmt_token_out_len(&x), ly = fmt_token_out_len(&y);
    return x.type != y.type || lx != ly || memcmp(x.text, y.text, lx) != 0;
}

// Compares the tokens of a formatted region pair, both scanned side by side; false after
// giving the reason.
bool tokens_same(const char *path, const Region &in, const Region &out, Reason *why) {
    FmtScan a, b;
    bool open_a = fmt_scan_open(&a, path, in.text, in.len, in.first_line);
    bool open_b = fmt_scan_open(&b, path, out.text, out.len, out.first_line);
    bool failed = !open_a || !open_b;
    bool more_a = open_a, more_b = open_b;
    u32 count_a = 0, count_b = 0;
    u32 differs = 0, differs_line = 0;  // the first pair that differs, 1-based; 0 for none
    while (!failed && (more_a || more_b)) {
        FmtToken x, y;
        bool got_a = false, got_b = false;
        if (more_a) {
            FmtScanStep step = fmt_scan_step(&a, &x);
            got_a = step == SCAN_TOKEN;
            more_a = got_a;
            failed |= step == SCAN_FAIL;
            count_a += got_a;
        }
        if (more_b) {
            FmtScanStep step = fmt_scan_step(&b, &y);
            got_b = step == SCAN_TOKEN;
            more_b = got_b;
            failed |= step == SCAN_FAIL;
            count_b += got_b;
        }
        if (got_a && got_b && !differs && token_differs(x, y)) {
            differs = count_a;
            differs_line = x.line;
        }
    }
    fmt_scan_close(&a);
    fmt_scan_close(&b);
    if (failed) return why->say("the output does not scan");
    if (count_a != count_b) return why->say("the output has %u tokens, the input %u", count_b, count_a);
    if (differs) return why->say("token %u (line %u of the input) differs", differs, differs_line);
    return true;
}

}  // namespace

bool vesk_format_verify(const char *path, const char *input, u64 input_len, const char *output,
                        u64 output_len, char *msg, u64 msg_size) {
    Reason why = {msg, msg_size};
    if (msg && msg_size) msg[0] = 0;
    RegionList split_in, split_out;
    SourceText in = {path, input, input_len}, out = {path, output, output_len};
    if (vesk_split_regions(&in, &split_in, nullptr, nullptr) != 0)
        return why.say("the input does not split into regions");
    if (vesk_split_regions(&out, &split_out, nullptr, nullptr) != 0)
        return why.say("the output does not split into regions");
    Region a[kFmtMaxRegions], b[kFmtMaxRegions];
    u32 na = regions_with_text(&split_in, a), nb = regions_with_text(&split_out, b);
    if (na != nb) return why.say("the output has %u regions, the input %u", nb, na);
    for (u32 i = 0; i < na; i++) {
        if (a[i].kind != b[i].kind) return why.say("region %u changed kind", i + 1);
        u32 kind = a[i].kind;
        if (kind == REGION_CODE || kind == REGION_VIEW || kind == REGION_TEST) {
            if (!tokens_same(path, a[i], b[i], &why)) return false;
        } else if (!plain_same(a[i], b[i])) {
            return why.say("a region's text other than trailing whitespace differs");
        }
    }
    return true;
}
