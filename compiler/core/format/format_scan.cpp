// The formatter's output buffer, its errors and its scan of one region.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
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

void fmt_put_spaces(FmtOut *out, u64 count) {
    static const char spaces[] = "                                                                ";
    const u64 chunk = sizeof spaces - 1;
    for (; count > chunk; count -= chunk) fmt_put(out, spaces, chunk);
    fmt_put(out, spaces, count);
}

u32 fmt_token_out_len(const FmtToken *token) {
    u32 n = token->len;
    if (token->type != TOK_COMMENT || n <= 2 || token->text[1] != '/') return n;
    while (n > 2) {
        char c = token->text[n - 1];
        if (c != ' ' && c != '\t' && c != '\r') break;
        n--;
    }
    return n;
}

void fmt_token_list_free(FmtTokenList *list) {
    free(list->tokens);
    *list = {};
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

static bool grow(FmtTokenList *list) {
    if (list->count < list->cap) return true;
    if (list->cap > 0x7FFFFFFFu) return false;
    u32 cap = list->cap ? list->cap * 2 : 256;
    FmtToken *grown = static_cast<FmtToken *>(realloc(list->tokens, u64(cap) * sizeof(FmtToken)));
    if (!grown) return false;
    list->tokens = grown;
    list->cap = cap;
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

FmtScanStep fmt_scan_step(FmtScan *scan, FmtToken *out) {
    Token t = vesk_scanner_next(scan->scanner);
    if (t.type == TOK_EOF || t.type == TOK_ERROR) {
        scan->stop = t;
        scan->closed_interp = t.type == TOK_ERROR && vesk_scanner_interp_depth(scan->scanner) < scan->depth;
        return t.type == TOK_EOF && scan->depth == 0 ? SCAN_END : SCAN_FAIL;
    }
    u64 start = u64(t.text - scan->text);
    out->type = t.type;
    out->text = t.text;
    out->len = t.len;
    out->line = t.pos.line;
    out->col = t.pos.col;
    out->gap_len = start - scan->prev_end;
    out->newlines_before = count_newlines(scan->text + scan->prev_end, out->gap_len);
    out->in_interp = scan->depth > 0;
    out->starts_line = 0;
    if (t.type == TOK_STR_PART_BEGIN) scan->depth++;
    if (t.type == TOK_STR_PART_END) scan->depth--;
    scan->prev_end = start + t.len;
    return SCAN_TOKEN;
}

// Reports the token that ended a failed scan.
static void report_stop(FmtCtx *ctx, const FmtScan *scan) {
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
    const char *end = scan->text + scan->len;
    while (n < want && t.text + n < end && (u8(t.text[n]) & 0xC0) == 0x80) n++;
    fmt_fail(ctx, t.pos.line, t.pos.col, "unexpected character '%.*s'", int(n), t.text);
}

bool fmt_scan_region(FmtCtx *ctx, const char *path, const char *text, u64 len, u32 first_line,
                     FmtTokenList *list) {
    *list = {};
    FmtScan scan;
    if (!fmt_scan_open(&scan, path, text, len, first_line)) {
        if (ctx) fmt_fail(ctx, 0, 0, "out of memory");
        return false;
    }
    bool ok = false;
    for (;;) {
        FmtToken token;
        FmtScanStep step = fmt_scan_step(&scan, &token);
        if (step == SCAN_END) {
            list->trailing_newlines = count_newlines(text + scan.prev_end, len - scan.prev_end);
            ok = true;
            break;
        }
        if (step == SCAN_FAIL) {
            if (ctx) report_stop(ctx, &scan);
            break;
        }
        if (!grow(list)) {
            if (ctx) fmt_fail(ctx, 0, 0, "out of memory");
            break;
        }
        list->tokens[list->count++] = token;
    }
    fmt_scan_close(&scan);
    if (!ok) fmt_token_list_free(list);
    return ok;
}
