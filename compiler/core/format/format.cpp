// The formatter's driver: line ending, byte-order mark, regions, marker lines, the regions
// that only lose trailing whitespace, and the self-check before the result is handed out.
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
#include "front/platform.h"

void (*vesk_fmt_test_mangle)(char *text, u64 *len) = nullptr;

u32 fmt_region_list(const RegionList *split, Region *out) {
    u32 n = 0;
    if (split->preamble_len > 0) out[n++] = {REGION_CODE, 1, split->preamble, split->preamble_len};
    for (u32 i = 0; i < split->count; i++) out[n++] = split->regions[i];
    return n;
}

static void on_split_diag(const Diag *diag, void *user) {
    if (diag->severity == DIAG_ERROR)
        fmt_fail(static_cast<FmtCtx *>(user), diag->pos.line, diag->pos.col, "%s", diag->message);
}

static void put_eol(FmtCtx *ctx) { fmt_put(&ctx->out, ctx->eol, ctx->eol_len); }

static u64 trim_end(const char *text, u64 start, u64 end) {
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        end--;
    return end;
}

// Copies text between regions (the marker lines), each line without its trailing blanks
// (which the region splitter ignores) and with the chosen line ending. Taking one carriage
// return only would leave "#code\r\r" to lose another on every run.
static void put_gap(FmtCtx *ctx, const char *text, u64 len) {
    u64 pos = 0;
    while (pos < len) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
        u64 end = nl ? u64(nl - text) : len;
        u64 next = nl ? end + 1 : len;
        u64 cut = trim_end(text, pos, end);
        fmt_put(&ctx->out, text + pos, cut - pos);
        put_eol(ctx);
        pos = next;
    }
}

// The region's output, from byte from on, ends with count line endings.
static bool ends_with_eols(const FmtCtx *ctx, u64 from, u32 count) {
    const FmtOut &out = ctx->out;
    u64 need = u64(count) * ctx->eol_len;
    if (out.len - from < need) return false;
    for (u32 k = 1; k <= count; k++)
        if (memcmp(out.bytes + out.len - k * ctx->eol_len, ctx->eol, ctx->eol_len) != 0)
            return false;
    return true;
}

static void drop_eol(FmtCtx *ctx) {
    FmtOut &out = ctx->out;
    out.len -= ctx->eol_len;
    out.bytes[out.len] = 0;
    if (out.line_start > out.len) out.line_start = out.len;
}

// A region that is not code only loses trailing whitespace, except on lines whose line feed
// lies inside a token (a string or block comment over several lines), which stay as they are.
static void plain_region(FmtCtx *ctx, const Region *region, const FmtRegionScan *scan, bool last) {
    const char *text = region->text;
    u64 len = region->len;
    const FmtTokenList &list = scan->list;
    bool scanned = !scan->failed;
    u64 region_start = ctx->out.len;
    u32 ti = 0;
    u64 pos = 0;
    while (pos < len) {
        const char *nl = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
        u64 end = nl ? u64(nl - text) : len;
        u64 next = nl ? end + 1 : len;
        bool inside = false;
        if (nl && scanned) {
            while (ti < list.count && u64(fmt_tok_text(&list, ti) - text) + fmt_tok_len(&list, ti) <= end)
                ti++;
            inside = ti < list.count && u64(fmt_tok_text(&list, ti) - text) < end;
        }
        if (inside) {
            fmt_put(&ctx->out, text + pos, next - pos);
        } else {
            fmt_put(&ctx->out, text + pos, trim_end(text, pos, end) - pos);
            put_eol(ctx);
        }
        pos = next;
    }
    if (!last || ctx->out.out_of_memory) return;
    // The file ends with the region's last line that is not blank.
    while (ends_with_eols(ctx, region_start, 2)) drop_eol(ctx);
    if (ctx->out.len - region_start == ctx->eol_len && ends_with_eols(ctx, region_start, 1))
        drop_eol(ctx);
}

// The line ending a text asks for: that of its first line feed ("\n" when it has none).
static bool first_line_feed_has_cr(const char *text, u64 len) {
    const char *nl = static_cast<const char *>(memchr(text, '\n', len));
    return nl && nl > text && nl[-1] == '\r';
}

static void set_eol(FmtCtx *ctx, bool crlf) {
    ctx->eol = crlf ? "\r\n" : "\n";
    ctx->eol_len = crlf ? 2 : 1;
}

// One pass over the file read into ctx->out, with ctx's line ending.
static void format_text(FmtCtx *ctx, FmtFile *file) {
    const char *text = file->text;
    u64 len = file->len;
    u64 bom = vesk_bom_len(text, len);
    fmt_out_reserve(&ctx->out, len);
    fmt_put(&ctx->out, text, bom);
    ctx->out.line_start = ctx->out.len;  // columns count from after the mark, as the scanner's do
    u64 cursor = bom;

    if (file->too_large) {
        fmt_fail(ctx, 0, 0, "the file is too large to format (4 GiB at most)");
        return;
    }
    if (!file->split_ok) {
        fmt_fail(ctx, 1, 1, "the file's regions don't split");
        return;
    }
    if (file->out_of_memory) {
        fmt_fail(ctx, 0, 0, "out of memory");
        return;
    }
    for (u32 i = 0; i < file->count && !ctx->error; i++) {
        const Region &r = file->regions[i];
        u64 at = u64(r.text - text);
        bool after_marker = cursor < at;
        if (after_marker) put_gap(ctx, text + cursor, at - cursor);
        bool last = i + 1 == file->count;
        if (r.kind == REGION_CODE || r.kind == REGION_VIEW || r.kind == REGION_TEST)
            fmt_code_region(ctx, &r, &file->scans[i], after_marker, last);
        else
            plain_region(ctx, &r, &file->scans[i], last);
        if (at + r.len > cursor) cursor = at + r.len;
    }
    if (!ctx->error && cursor < len) put_gap(ctx, text + cursor, len - cursor);
}

FmtStatus vesk_format(const char *path, const char *text, u64 len, FmtResult *result) {
    *result = {};
    if (!text) {
        text = "";
        len = 0;
    }
    FmtCtx ctx = {};
    ctx.path = path ? path : "<stdin>";
    ctx.result = result;
    bool crlf = first_line_feed_has_cr(text, len);
    set_eol(&ctx, crlf);
    FmtFile file;
    fmt_file_read(&file, ctx.path, text, len, on_split_diag, &ctx);
    format_text(&ctx, &file);
    // The input's first line feed can be one the output drops (a blank line) while its own
    // first one asks for the other ending: then the output takes that one, or formatting it
    // again would change every line.
    FmtOut &first = ctx.out;
    if (!ctx.error && !first.out_of_memory && first.len && memchr(first.bytes, '\n', first.len) &&
        first_line_feed_has_cr(first.bytes, first.len) != crlf) {
        free(first.bytes);
        ctx.out = {};
        set_eol(&ctx, !crlf);
        format_text(&ctx, &file);
    }

    FmtOut &out = ctx.out;
    if (out.out_of_memory) fmt_fail(&ctx, 0, 0, "out of memory");
    if (!ctx.error && !out.bytes) {
        out.bytes = static_cast<char *>(calloc(1, 1));
        if (!out.bytes) fmt_fail(&ctx, 0, 0, "out of memory");
    }
    if (ctx.error) {
        free(out.bytes);
        fmt_file_free(&file);
        return FMT_CANNOT;
    }
    if (vesk_fmt_test_mangle) {
        u64 made = out.len;
        vesk_fmt_test_mangle(out.bytes, &out.len);
        if (out.len > made) out.len = made;
        out.bytes[out.len] = 0;
    }
    char reason[160];
    bool same = fmt_verify_file(ctx.path, &file, out.bytes, out.len, reason, sizeof reason);
    fmt_file_free(&file);
    if (!same) {
        free(out.bytes);
        snprintf(result->message, sizeof result->message,
                 "formatter self-check failed (a formatter bug; nothing written): %s", reason);
        return FMT_SELF_CHECK;
    }
    result->text = out.bytes;
    result->len = out.len;
    result->changed = out.len != len || memcmp(out.bytes, text, len) != 0;
    return FMT_OK;
}

void vesk_fmt_result_free(FmtResult *result) {
    if (!result) return;
    free(result->text);
    result->text = nullptr;
    result->len = 0;
}
