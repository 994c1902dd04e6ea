// The self-check: the output must split into the input's regions and, region by region,
// scan to the input's tokens (code, view and test) or hold its text up to trailing
// whitespace (every other kind). The input was read once already; the output is walked once,
// its tokens compared as they come out.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
#include "front/platform.h"
#include "front/token.h"

namespace {

// Whether a region holds more than spaces, tabs, carriage returns and line feeds.
bool has_text(const Region &r) {
    for (u64 k = 0; k < r.len; k++) {
        char c = r.text[k];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
    }
    return false;
}

// The indexes of the regions that have text.
u32 regions_with_text(const Region *regions, u32 count, u32 *out) {
    u32 n = 0;
    for (u32 i = 0; i < count; i++)
        if (has_text(regions[i])) out[n++] = i;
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

// What the output's tokens of one region gave against the input's region they stand for.
struct RegionCheck {
    const FmtRegionScan *input;  // the input region compared with, null for none
    u8 failed;                   // the output region does not scan
    u32 count;                   // tokens the output region has
    u32 depth;                   // interpolations open
    u32 differs;                 // first token that differs, 1-based; 0 for none
};

// One output token against the input's token at the same place.
void check_token(RegionCheck *c, u32 type, const char *text, u32 len) {
    if (c->failed) return;
    if (type == TOK_ERROR) {
        c->failed = 1;
        return;
    }
    c->count++;
    if (type == TOK_STR_PART_BEGIN) c->depth++;
    if (type == TOK_STR_PART_END) c->depth--;
    const FmtTokenList *in = c->input ? &c->input->list : nullptr;
    if (!c->differs && in && c->count <= in->count && fmt_token_differs(type, text, len, in, c->count - 1))
        c->differs = c->count;
}

// An output region that begins with a byte-order mark after its marker is scanned on its own,
// as its reader would, since the walk took the mark for three bytes.
void check_alone(RegionCheck *c, const char *path, const Region &r) {
    const FmtRegionScan *input = c->input;
    *c = {};
    c->input = input;
    FmtScan scan;
    if (!fmt_scan_open(&scan, path, r.text, r.len, r.first_line)) {
        c->failed = 1;
        return;
    }
    for (;;) {
        Token y;
        FmtScanStep step = fmt_scan_step(&scan, &y);
        if (step != SCAN_TOKEN) {
            c->failed = step == SCAN_FAIL;
            break;
        }
        check_token(c, y.type, y.text, y.len);
    }
    fmt_scan_close(&scan);
}

}  // namespace

bool fmt_verify_file(const char *path, const FmtFile *in, const char *output, u64 output_len,
                     char *msg, u64 msg_size) {
    Reason why = {msg, msg_size};
    if (msg && msg_size) msg[0] = 0;
    if (in->too_large) return why.say("the input is too large to read (4 GiB at most)");
    if (!in->split_ok) return why.say("the input does not split into regions");
    u32 a[kFmtMaxRegions];
    u32 na = regions_with_text(in->regions, in->count, a);

    // One walk over the output: each region's tokens are compared, as they come, with those of
    // the input region that has as many regions with text before it.
    SourceText source = {path, output, output_len};
    RegionList split;
    RegionWalk w;
    vesk_region_walk_open(&w, &source, &split, nullptr, nullptr);
    const char *body = w.body;
    RegionCheck checks[kFmtMaxRegions] = {};
    const char *starts[kFmtMaxRegions] = {};
    u32 index = 0, with_text = 0;  // the region being read, and how many before it have text
    starts[0] = w.current.text;
    checks[0].input = na ? &in->scans[a[0]] : nullptr;
    Token t;
    while (vesk_region_walk_next(&w, &t)) {
        if (w.current.text != starts[index]) {
            bool empty_first = starts[index] == body && t.text == body;
            if (!empty_first) {
                with_text += has_text(Region{0, 0, starts[index], u64(t.text - starts[index])});
                index++;
            }
            starts[index] = w.current.text;
            checks[index].input = with_text < na ? &in->scans[a[with_text]] : nullptr;
        }
        if (t.text >= w.current.text) check_token(&checks[index], t.type, t.text, t.len);
    }
    if (checks[index].depth > 0) checks[index].failed = 1;  // the text ends inside an interpolation
    if (vesk_region_walk_close(&w) != 0) return why.say("the output does not split into regions");

    Region out[kFmtMaxRegions];
    u32 count = fmt_region_list(&split, out);
    u32 b[kFmtMaxRegions];
    u32 nb = regions_with_text(out, count, b);
    if (na != nb) return why.say("the output has %u regions, the input %u", nb, na);
    for (u32 i = 0; i < na; i++) {
        const Region &ra = in->regions[a[i]], &rb = out[b[i]];
        if (ra.kind != rb.kind) return why.say("region %u changed kind", i + 1);
        u32 kind = ra.kind;
        if (kind == REGION_CODE || kind == REGION_VIEW || kind == REGION_TEST) {
            RegionCheck &c = checks[b[i]];
            if (rb.text != body && vesk_bom_len(rb.text, rb.len)) check_alone(&c, path, rb);
            const FmtRegionScan &x = in->scans[a[i]];
            if (x.failed || c.failed) return why.say("the output does not scan");
            if (x.list.count != c.count)
                return why.say("the output has %u tokens, the input %u", c.count, x.list.count);
            if (c.differs)
                return why.say("token %u (line %u of the input) differs", c.differs,
                               fmt_tok_line(&x.list, c.differs - 1));
        } else if (!plain_same(ra, rb)) {
            return why.say("a region's text other than trailing whitespace differs");
        }
    }
    return true;
}

bool vesk_format_verify(const char *path, const char *input, u64 input_len, const char *output,
                        u64 output_len, char *msg, u64 msg_size) {
    FmtFile in;
    fmt_file_read(&in, path, input, input_len, nullptr, nullptr);
    bool same = fmt_verify_file(path, &in, output, output_len, msg, msg_size);
    fmt_file_free(&in);
    return same;
}
