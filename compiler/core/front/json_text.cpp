// The contents of JSON strings, under the escaping mode of each writer.
#include <cstdio>

#include "front/json.h"
#include "front/utf8.h"

namespace {

// What a control byte (below 0x20), DEL or a quote or backslash becomes; "" drops it.
const char *escaped(u8 c, u32 mode, char hex[8]) {
    // A quote and a backslash are escaped alike in every mode, so they are settled before any mode
    // is looked at.
    if (c == '"') return "\\\"";
    if (c == '\\') return "\\\\";
    if (mode == JSON_TEXT_TREE) {
        std::snprintf(hex, 8, "\\u%04x", c);
        return hex;
    }
    bool markdown = mode == JSON_TEXT_PROSE || mode == JSON_TEXT_CODE || mode == JSON_TEXT_DOCS;
    if (c == '\t') return mode == JSON_TEXT_PROSE || mode == JSON_TEXT_CODE ? "    " : "\\t";
    if (c == '\n') return mode == JSON_TEXT_PROSE || mode == JSON_TEXT_DOCS ? "  \\n" : "\\n";
    if (c == '\r') return markdown ? "" : "\\r";
    if (mode == JSON_TEXT_PROSE || mode == JSON_TEXT_CODE) return "";
    std::snprintf(hex, 8, "\\u%04x", c);
    return hex;
}

void put_strbuf(void *to, const char *bytes, u64 n) { strbuf_append_n(static_cast<strbuf *>(to), bytes, n); }

}  // namespace

// Plain bytes are not copied one at a time: run marks the start of a stretch that can go out
// unchanged, and put is called only when a byte needs replacing or the input ends. For a"b it
// receives a, then \" and then b. Null bytes produce no call at all.
void lsp_json_text_to(JsonTextPut put, void *to, const char *bytes, u64 count, u32 mode) {
    if (!bytes) return;
    const char *replacement = mode == JSON_TEXT_DIAG ? "\\ufffd" : "\xEF\xBF\xBD";
    u64 run = 0;
    u64 i = 0;
    while (i < count) {
        u8 c = u8(bytes[i]);
        if ((c >= 0x20 && c < 0x7F && c != '"' && c != '\\') || (c == 0x7F && mode != JSON_TEXT_DIAG)) {
            i++;
            continue;
        }
        u32 step = c >= 0x80 ? lsp_utf8_char(bytes + i, count - i, nullptr) : 0;
        if (step) {
            i += step;
            continue;
        }
        if (i > run) put(to, bytes + run, i - run);
        char hex[8];
        const char *text = c >= 0x80 ? replacement : escaped(c, mode, hex);
        u64 n = 0;
        while (text[n]) n++;
        if (n) put(to, text, n);
        // One byte is passed over, even in a malformed sequence, so two undecodable bytes in a row
        // give two replacement characters.
        run = ++i;
    }
    if (i > run) put(to, bytes + run, i - run);
}

void lsp_json_text(strbuf *b, const char *bytes, u64 count, u32 mode) { lsp_json_text_to(put_strbuf, b, bytes, count, mode); }
