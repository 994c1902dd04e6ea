// The formatter's output buffer, its errors, and its reading of a file: the tokens of every
// region from the split's one walk over the text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
#include "front/platform.h"
#include "front/scanner.h"

void fmt_fail(FmtCtx *ctx, u32 line, u32 col, const char *format, ...) {
    if (ctx->error) return;
    ctx->error = 1;
    ctx->result->line = line;
    ctx->result->col = col;
    va_list ap;
    va_start(ap, format);
    vsnprintf(ctx->result->message, sizeof ctx->result->message, format, ap);
    va_end(ap);
}

void fmt_put(FmtOut *out, const char *bytes, u64 len) {
    if (out->out_of_memory || len == 0) return;
    // Most pieces are a token or a blank that fit: copied without a call.
    if (len <= 16 && out->len + len < out->cap) {
        char *to = out->bytes + out->len;
        for (u64 k = 0; k < len; k++) {
            to[k] = bytes[k];
            if (bytes[k] == '\n') out->line_start = out->len + k + 1;
        }
        out->len += len;
        out->bytes[out->len] = 0;
        return;
    }
    if (len >= ~u64(0) - out->len) {
        out->out_of_memory = 1;
        return;
    }
    u64 need = out->len + len + 1;  // the NUL stays
    if (need > out->cap) {
        u64 cap = out->cap ? out->cap : 4096;
        while (cap < need) {
            if (cap > ~u64(0) / 2) {
                out->out_of_memory = 1;
                return;
            }
            cap *= 2;
        }
        char *grown = static_cast<char *>(realloc(out->bytes, cap));
        if (!grown) {
            out->out_of_memory = 1;
            return;
        }
        out->bytes = grown;
        out->cap = cap;
    }
    memcpy(out->bytes + out->len, bytes, len);
    for (u64 k = len; k > 0; k--) {
        if (bytes[k - 1] == '\n') {
            out->line_start = out->len + k;
            break;
        }
    }
    out->len += len;
    out->bytes[out->len] = 0;
}

void fmt_out_reserve(FmtOut *out, u64 len) {
    if (out->bytes || len >= ~u64(0) / 2) return;
    u64 cap = len + len / 8 + 4096;
    out->bytes = static_cast<char *>(malloc(cap));
    if (!out->bytes) return;  // fmt_put grows it from nothing instead
    if (cap >= kFmtLargeBlock) vesk_advise_large_block(out->bytes, cap);
    out->bytes[0] = 0;
    out->cap = cap;
}

void fmt_put_spaces(FmtOut *out, u64 count) {
    static const char spaces[] = "                                                                ";
    const u64 chunk = sizeof spaces - 1;
    for (; count > chunk; count -= chunk) fmt_put(out, spaces, chunk);
    fmt_put(out, spaces, count);
}

// A line comment written without its trailing blanks; every other token as it is.
static u32 out_len(u32 type, const char *text, u32 len) {
    if (type != TOK_COMMENT || len <= 2 || text[1] != '/') return len;
    while (len > 2) {
        char c = text[len - 1];
        if (c != ' ' && c != '\t' && c != '\r') break;
        len--;
    }
    return len;
}

u32 fmt_token_out_len(const FmtTokenList *list, u32 k) {
    return out_len(list->tokens[k].type, fmt_tok_text(list, k), fmt_tok_len(list, k));
}

bool fmt_token_differs(u32 type_a, const char *text_a, u32 len_a, const FmtTokenList *list, u32 k) {
    u32 la = out_len(type_a, text_a, len_a), lb = fmt_token_out_len(list, k);
    return type_a != list->tokens[k].type || la != lb || memcmp(text_a, fmt_tok_text(list, k), la) != 0;
}

u32 fmt_tok_long_len(const FmtTokenList *list, u32 k) {
    u32 lo = 0, hi = list->long_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (list->longs[mid].index < k) lo = mid + 1;
        else hi = mid;
    }
    return lo < list->long_count && list->longs[lo].index == k ? list->longs[lo].len : kFmtLongLen;
}

u32 fmt_tok_col(const FmtTokenList *list, u32 k) {
    const char *p = fmt_tok_text(list, k), *q = p;
    while (q > list->origin && q[-1] != '\n') q--;
    return u32(p - q) + 1;
}

u32 fmt_tok_line(const FmtTokenList *list, u32 k) {
    const char *p = fmt_tok_text(list, k);
    u32 line = list->first_line;
    for (const char *q = list->origin; q < p; q++) {
        q = static_cast<const char *>(memchr(q, '\n', u64(p - q)));
        if (!q) break;
        line++;
    }
    return line;
}

static void list_free(FmtTokenList *list) {
    free(list->tokens);
    free(list->longs);
    *list = {};
}

// A list whose offsets count from base and whose scan began at scan_text on line first_line.
static void list_open(FmtTokenList *list, const char *base, const char *scan_text, u64 scan_len, u32 first_line) {
    *list = {};
    list->base = base;
    list->origin = scan_text + vesk_bom_len(scan_text, scan_len);
    list->first_line = first_line;
}

static u32 count_newlines(const char *text, u64 len) {
    u32 n = 0;
    for (const char *p = text, *end = text + len; p < end; p++) {
        p = static_cast<const char *>(memchr(p, '\n', u64(end - p)));
        if (!p) break;
        n++;
    }
    return n;
}

// Line feeds in the gap before a token, 2 standing for more: the formatter only asks for none,
// one or at least two.
static u8 gap_newlines(const char *text, u64 len) {
    u8 n = 0;
    for (const char *p = text, *end = text + len; p < end && n < 2; p++) {
        p = static_cast<const char *>(memchr(p, '\n', u64(end - p)));
        if (!p) break;
        n++;
    }
    return n;
}

// Room for one more token. A first list is sized for the text still to come (rest bytes), at
// about three bytes a token as code is written, so that a large file's list is not copied
// and faulted in again at every doubling; denser text grows it further, and a system that
// refuses so large a block gets a small one instead.
static bool grow(FmtTokenList *list, u64 rest) {
    if (list->count < list->cap) return true;
    if (list->cap > 0x7FFFFFFFu) return false;
    const u32 least = 256;
    u64 guess = rest / 3 < least ? least : rest / 3 > 0x7FFFFFFFu ? 0x7FFFFFFFu : rest / 3;
    u32 cap = list->cap ? list->cap * 2 : u32(guess);
    FmtToken *grown = static_cast<FmtToken *>(realloc(list->tokens, u64(cap) * sizeof(FmtToken)));
    if (!grown && !list->cap && cap > least) {
        cap = least;
        grown = static_cast<FmtToken *>(realloc(list->tokens, u64(cap) * sizeof(FmtToken)));
    }
    if (!grown) return false;
    u64 bytes = u64(cap) * sizeof(FmtToken);
    if (bytes >= kFmtLargeBlock) vesk_advise_large_block(grown, bytes);
    list->tokens = grown;
    list->cap = cap;
    return true;
}

// Appends a region's token from the scanner's; prev_end is where the one before it ended (or
// the region's start), depth the interpolations open before it and rest the bytes of text
// from it on. False when memory runs out.
static bool push_token(FmtTokenList *list, const Token &t, const char *prev_end, u32 depth, u64 rest) {
    if (!grow(list, rest)) return false;
    if (t.len >= kFmtLongLen) {
        if (list->long_count == list->long_cap) {
            u32 cap = list->long_cap ? list->long_cap * 2 : 16;
            void *grown = list->long_cap < 0x7FFFFFFFu ? realloc(list->longs, u64(cap) * sizeof(FmtLongLen)) : nullptr;
            if (!grown) return false;
            list->longs = static_cast<FmtLongLen *>(grown);
            list->long_cap = cap;
        }
        list->longs[list->long_count++] = {list->count, t.len};
    }
    FmtToken &out = list->tokens[list->count++];
    out.offset = u32(t.text - list->base);
    out.short_len = u16(t.len < kFmtLongLen ? t.len : kFmtLongLen);
    out.type = u8(t.type);
    out.newlines_before = gap_newlines(prev_end, u64(t.text - prev_end));
    out.in_interp = depth > 0;
    out.starts_line = 0;
    out.enum_colon = 0;
    out.op_class = OP_NONE;
    return true;
}

bool fmt_scan_open(FmtScan *scan, const char *path, const char *text, u64 len, u32 first_line) {
    *scan = {};
    scan->text = text;
    scan->len = len;
    scan->arena = vesk_arena_create(4096);
    scan->scanner = scan->arena ? vesk_scanner_create(scan->arena, text, len, path) : nullptr;
    if (!scan->scanner) {
        fmt_scan_close(scan);
        return false;
    }
    vesk_scanner_set_line(scan->scanner, first_line);
    vesk_scanner_keep_comments(scan->scanner, true);
    return true;
}

void fmt_scan_close(FmtScan *scan) {
    vesk_arena_destroy(scan->arena);
    scan->arena = nullptr;
    scan->scanner = nullptr;
}

FmtScanStep fmt_scan_step(FmtScan *scan, Token *out) {
    Token t = vesk_scanner_next(scan->scanner);
    if (t.type == TOK_EOF || t.type == TOK_ERROR) {
        scan->stop = t;
        scan->closed_interp = t.type == TOK_ERROR && vesk_scanner_interp_depth(scan->scanner) < scan->depth;
        return t.type == TOK_EOF && scan->depth == 0 ? SCAN_END : SCAN_FAIL;
    }
    *out = t;
    if (t.type == TOK_STR_PART_BEGIN) scan->depth++;
    if (t.type == TOK_STR_PART_END) scan->depth--;
    scan->prev_end = u64(t.text - scan->text) + t.len;
    return SCAN_TOKEN;
}

void fmt_report_scan(FmtCtx *ctx, const FmtRegionScan *scan, const char *text_end) {
    const Token &t = scan->stop;
    if (t.type == TOK_EOF) {
        fmt_fail(ctx, t.pos.line, t.pos.col, "unterminated string");  // inside an interpolation
        return;
    }
    char c = t.len ? t.text[0] : 0;
    if (scan->closed_interp || c == '"' || c == '}' || c == 'r') {
        fmt_fail(ctx, t.pos.line, t.pos.col, "unterminated string");
        return;
    }
    if (t.len >= 2 && t.text[0] == '/' && t.text[1] == '*') {
        fmt_fail(ctx, t.pos.line, t.pos.col, "unterminated block comment");
        return;
    }
    // A byte that starts a UTF-8 sequence is shown with the rest of its character.
    u32 n = t.len < 4 ? t.len : 4;
    u8 lead = u8(c);
    u32 want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    while (n < want && t.text + n < text_end && (u8(t.text[n]) & 0xC0) == 0x80) n++;
    fmt_fail(ctx, t.pos.line, t.pos.col, "unexpected character '%.*s'", int(n), t.text);
}

// One region scanned on its own, as the region reader's scanner sees it.
static bool scan_alone(const char *path, const char *base, const Region &r, FmtRegionScan *out) {
    list_free(&out->list);
    *out = {};
    list_open(&out->list, base, r.text, r.len, r.first_line);
    FmtScan scan;
    if (!fmt_scan_open(&scan, path, r.text, r.len, r.first_line)) return false;
    bool ok = true;
    for (;;) {
        Token token;
        const char *prev_end = r.text + scan.prev_end;
        u32 depth = scan.depth;
        FmtScanStep step = fmt_scan_step(&scan, &token);
        if (step == SCAN_END) {
            out->list.trailing_newlines = count_newlines(r.text + scan.prev_end, r.len - scan.prev_end);
            break;
        }
        if (step == SCAN_FAIL) {
            out->failed = 1;
            out->stop = scan.stop;
            out->closed_interp = scan.closed_interp;
            break;
        }
        if (!push_token(&out->list, token, prev_end, depth, r.len - u64(token.text - r.text))) {
            out->failed = 1;
            ok = false;
            break;
        }
    }
    fmt_scan_close(&scan);
    return ok;
}

bool fmt_file_read(FmtFile *f, const char *path, const char *text, u64 len, DiagFn diag_fn,
                   void *user) {
    *f = {};
    f->text = text;
    f->len = len;
    if (len > 0xFFFFFFFFu) {
        f->too_large = 1;
        return false;
    }
    SourceText source{path, text, len};
    RegionWalk w;
    vesk_region_walk_open(&w, &source, &f->split, diag_fn, user);
    const char *body = w.body;
    for (FmtRegionScan &scan : f->scans) list_open(&scan.list, text, body, w.len, 1);
    u32 index = 0;                            // of the region being read, as fmt_region_list counts
    const char *region = w.current.text;      // its text
    const char *ends[kFmtMaxRegions] = {};    // where each region's last token ends
    ends[0] = region;
    u32 depth = 0;                            // interpolations open in the region
    Token t;
    while (vesk_region_walk_next(&w, &t)) {
        if (w.current.text != region) {
            // A marker: an empty text before a first one is no region of its own.
            index = region == body && t.text == body ? 0 : index + 1;
            region = w.current.text;
            ends[index] = region;
            depth = 0;
        }
        if (t.text < region) continue;  // the marker line
        FmtRegionScan &scan = f->scans[index];
        if (scan.failed) continue;
        if (t.type == TOK_ERROR) {
            scan.failed = 1;
            scan.stop = t;
            scan.closed_interp = w.depth < depth;
            continue;
        }
        if (!push_token(&scan.list, t, ends[index], depth, u64(text + len - t.text))) {
            scan.failed = 1;
            f->out_of_memory = 1;
            continue;
        }
        if (t.type == TOK_STR_PART_BEGIN) depth++;
        if (t.type == TOK_STR_PART_END) depth--;
        ends[index] = t.text + t.len;
    }
    Token eof = w.eof;
    f->split_ok = vesk_region_walk_close(&w) == 0;
    if (!f->split_ok) {
        fmt_file_free(f);
        return false;
    }
    // The text ends inside an interpolation of the last region: its scan fails at the end.
    if (depth > 0 && !f->scans[index].failed) {
        f->scans[index].failed = 1;
        f->scans[index].stop = eof;
    }
    f->count = fmt_region_list(&f->split, f->regions);
    for (u32 i = 0; i < f->count; i++) {
        const Region &r = f->regions[i];
        // A region after a marker that begins with a byte-order mark: its own scanner skips
        // the mark, which the walk took as three bytes of nothing.
        if (r.text != body && vesk_bom_len(r.text, r.len)) {
            if (!scan_alone(path, text, r, &f->scans[i])) f->out_of_memory = 1;
            continue;
        }
        f->scans[i].list.trailing_newlines = count_newlines(ends[i], u64(r.text + r.len - ends[i]));
    }
    return true;
}

void fmt_file_free(FmtFile *f) {
    for (FmtRegionScan &scan : f->scans) list_free(&scan.list);
}
