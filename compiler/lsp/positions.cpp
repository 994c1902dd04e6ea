// Position encodings and the conversions between byte offsets, compiler positions and client
// positions.
#include "positions.h"

#include <cstdlib>
#include <cstring>

#include "front/platform.h"
#include "front/utf8.h"

namespace {

u32 position_encoding = POSITION_UTF16;

// The line-start cache of line_offset: the table of the text with this stamp.
struct {
    u64 stamp;
    u64 len;
    u32 *starts;  // heap: 0, then the offset after each '\n'
    u32 count;
} line_cache;

bool is_continuation(u8 c) { return (c & 0xC0) == 0x80; }

// The units of the character at bytes (n of them there) and its byte length, a byte that
// starts none counting one of each.
u32 char_units(const char *bytes, u64 n, u32 *step) {
    if (u8(bytes[0]) < 0x80) {
        *step = 1;
        return 1;
    }
    u32 cp = 0;
    u32 k = lsp_utf8_char(bytes, n, &cp);
    if (!k) {
        *step = 1;
        return 1;
    }
    *step = k;
    if (position_encoding == POSITION_UTF8) return k;
    if (position_encoding == POSITION_UTF32) return 1;
    return cp >= 0x10000 ? 2 : 1;
}

// The line start of a 1-based line by scanning for its '\n', without a table.
u64 scan_line_start(const char *text, u64 len, u32 line) {
    u64 at = 0;
    for (u32 l = 1; l < line; l++) {
        const void *nl = at < len ? std::memchr(text + at, '\n', len - at) : nullptr;
        if (!nl) return len;
        at = u64(static_cast<const char *>(nl) - text) + 1;
    }
    return at;
}

// The table of the text under its stamp; false when it cannot be made.
bool cache_lines(const char *text, u64 len, u64 stamp) {
    if (line_cache.stamp == stamp && line_cache.len == len && line_cache.starts) return true;
    u64 count = 1;
    for (const char *p = text, *end = text + len; (p = static_cast<const char *>(std::memchr(p, '\n', u64(end - p)))); p++)
        count++;
    u32 *starts = count <= 0xFFFFFFFFu && len <= 0xFFFFFFFFu ? static_cast<u32 *>(std::malloc(count * sizeof(u32))) : nullptr;
    if (!starts) return false;
    u32 n = 0;
    starts[n++] = 0;
    for (u64 i = 0; i < len; i++)
        if (text[i] == '\n') starts[n++] = u32(i + 1);
    std::free(line_cache.starts);
    line_cache.stamp = stamp;
    line_cache.len = len;
    line_cache.starts = starts;
    line_cache.count = n;
    return true;
}

// Where a compiler position's line starts, the byte-order mark skipped on line 1, and where its
// column points (col 0 read as 1), at most len.
void compiler_span(const char *text, u64 len, u64 stamp, u32 line, u32 col, u64 *s, u64 *p) {
    *s = line_offset(text, len, stamp, line) + (line == 1 ? vesk_bom_len(text, len) : 0);
    u64 at = *s + (col ? col : 1) - 1;
    *p = at < len ? at : len;
}

}  // namespace

void lsp_set_position_encoding(u32 encoding) { position_encoding = encoding; }

u32 lsp_position_encoding() { return position_encoding; }

const char *lsp_position_encoding_name() {
    return position_encoding == POSITION_UTF8 ? "utf-8" : position_encoding == POSITION_UTF32 ? "utf-32" : "utf-16";
}

u64 lsp_utf8_cut(const char *bytes, u64 n) {
    u64 j = n;
    while (j > 0 && n - j < 4 && is_continuation(u8(bytes[j - 1]))) j--;
    if (j == 0 || u8(bytes[j - 1]) < 0xC0) return n;
    return lsp_utf8_char(bytes + j - 1, n - (j - 1), nullptr) ? n : j - 1;
}

u64 lsp_units(const char *bytes, u64 len) {
    if (position_encoding == POSITION_UTF8) return len;
    u64 units = 0;
    for (u64 i = 0; i < len;) {
        u32 step;
        units += char_units(bytes + i, len - i, &step);
        i += step;
    }
    return units;
}

u64 lsp_units_bytes(const char *bytes, u64 len, u64 units) {
    u64 counted = 0;
    u64 i = 0;
    while (counted < units && i < len) {
        u32 step;
        counted += char_units(bytes + i, len - i, &step);
        i += step;
    }
    return i;
}

bool lsp_position_offset(const char *text, u64 len, u32 line, u32 character, u64 *out) {
    u64 start = 0;
    for (u32 l = 0; l < line; l++) {
        while (start < len && text[start] != '\n' && text[start] != '\r') start++;
        if (start >= len) return false;
        start += text[start] == '\r' && start + 1 < len && text[start + 1] == '\n' ? 2 : 1;
    }
    u64 end = start;
    while (end < len && text[end] != '\n' && text[end] != '\r') end++;
    *out = start + lsp_units_bytes(text + start, end - start, character);
    return true;
}

bool lsp_json_position(const JsonValue *params, u32 *line, u32 *character) {
    const JsonValue *pos = json_get(params, "position");
    const JsonValue *l = json_get(pos, "line");
    const JsonValue *c = json_get(pos, "character");
    if (!l || !c || l->type != JSON_NUMBER || c->type != JSON_NUMBER) return false;
    // Comparisons that NaN fails as well.
    if (!(l->number >= 0 && l->number < 2147483648.0 && c->number >= 0 && c->number < 2147483648.0)) return false;
    *line = u32(l->number);
    *character = u32(c->number);
    return true;
}

u64 line_offset(const char *text, u64 len, u64 stamp, u32 line) {
    if (line == 0) return 0;
    if (!stamp || !cache_lines(text, len, stamp)) return scan_line_start(text, len, line);
    return line <= line_cache.count ? line_cache.starts[line - 1] : len;
}

u32 lsp_client_col(const char *text, u64 len, u64 stamp, u32 line, u32 col) {
    if (line == 0) return 0;
    u64 s, p;
    compiler_span(text, len, stamp, line, col, &s, &p);
    return s >= p ? 0 : u32(lsp_units(text + s, p - s));
}

u32 lsp_client_col_after(const char *text, u64 len, u64 stamp, u32 line, u32 col) {
    if (line == 0) return 1;
    u64 s, p;
    compiler_span(text, len, stamp, line, col, &s, &p);
    u32 u = s >= p ? 0 : u32(lsp_units(text + s, p - s));
    if (p >= len || text[p] == '\r' || text[p] == '\n' || !lsp_utf8_char(text + p, len - p, nullptr)) return u + 1;
    u32 step;
    return u + char_units(text + p, len - p, &step);
}

void location_of(const char *path, const char *text, u64 len, u64 stamp, u32 line, u64 offset, u64 length,
                 FactLocation *out) {
    u64 n = path ? std::strlen(path) : 0;
    if (n > sizeof out->path - 1) n = lsp_utf8_cut(path, sizeof out->path - 1);
    if (n) std::memcpy(out->path, path, n);
    out->path[n] = 0;
    out->line = line ? line - 1 : 0;
    u64 s = line_offset(text, len, stamp, line) + (line == 1 ? vesk_bom_len(text, len) : 0);
    u64 from = offset < len ? offset : len;
    u64 to = length < len - from ? from + length : len;
    out->start_char = s >= from ? 0 : u32(lsp_units(text + s, from - s));
    out->end_char = out->start_char + u32(lsp_units(text + from, to - from));
}
