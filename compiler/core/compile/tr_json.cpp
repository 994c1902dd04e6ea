// Translation files: JSON restricted to objects and strings, with the line and column of every
// node, and one message for the first thing wrong in a file.
#include "compile/tr_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/src_paths.h"

namespace {

constexpr u32 kMaxDepth = 64;

bool is_ws(char c) { return c == '\t' || c == '\r' || c == ' ' || c == '\n'; }

SrcPos pos_at(TrJsonReader *r, u64 offset) {
    u64 col = offset >= r->line_start ? offset - r->line_start + 1 : 1;
    return vesk_src_pos(r->report->arena, r->path, r->line, u32(col > 0xFFFFFFFFu ? 0xFFFFFFFFu : col));
}

void out_of_memory(TrJsonReader *r) {
    r->failed = true;
    r->report->ok = false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at the current offset, or -1.
i32 hex4(TrJsonReader *r) {
    if (r->len - r->at < 4) return -1;
    i32 v = 0;
    for (u32 k = 0; k < 4; k++) {
        int d = hex_digit(r->data[r->at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The length of the well-formed UTF-8 sequence at the offset, or 0.
u32 utf8_length(const u8 *s, u64 left) {
    u8 c = s[0];
    u32 n;
    u32 cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (u32 k = 1; k < n; k++) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

// A string at the opening quote; its bytes in the arena. False after the failure.
bool read_string(TrJsonReader *r, const char **out, u32 *out_len) {
    u64 open = r->at;
    // The decoded bytes are never more than the written ones: bound them by the closing quote.
    u64 end = open + 1;
    while (end < r->len && r->data[end] != '"') end += r->data[end] == '\\' ? 2 : 1;
    u64 room = (end < r->len ? end : r->len) - open;
    char *buf = static_cast<char *>(vesk_arena_alloc(r->report->arena, room + 1, 1));
    if (!buf) {
        out_of_memory(r);
        return false;
    }
    u64 n = 0;
    r->at++;
    for (;;) {
        if (r->at >= r->len) {
            tr_json_fail(r, open, "a string is not closed");
            return false;
        }
        u8 c = u8(r->data[r->at]);
        if (c == '"') {
            r->at++;
            break;
        }
        if (c < 0x20) {
            tr_json_fail(r, r->at, "a control character in a string (write it as an escape)");
            return false;
        }
        if (c >= 0x80) {
            u32 k = utf8_length(reinterpret_cast<const u8 *>(r->data + r->at), r->len - r->at);
            if (!k) {
                tr_json_fail(r, r->at, "the file is not UTF-8 here");
                return false;
            }
            std::memcpy(buf + n, r->data + r->at, k);
            n += k;
            r->at += k;
            continue;
        }
        if (c != '\\') {
            buf[n++] = char(c);
            r->at++;
            continue;
        }
        u64 slash = r->at;
        if (r->at + 1 >= r->len) {
            tr_json_fail(r, slash, "a string is not closed");
            return false;
        }
        char e = r->data[r->at + 1];
        r->at += 2;
        char plain = e == '"' ? '"' : e == '/' ? '/' : e == '\\' ? '\\' : e == 'b' ? '\b' : e == 'f' ? '\f'
                   : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
        if (plain) {
            buf[n++] = plain;
            continue;
        }
        if (e != 'u') {
            tr_json_fail(r, slash, "an unknown escape in a string");
            return false;
        }
        i32 cp = hex4(r);
        if (cp < 0) {
            tr_json_fail(r, slash, "\\u takes four hex digits");
            return false;
        }
        r->at += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            tr_json_fail(r, slash, "a low surrogate \\u escape without a high one before it");
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            i32 low = -1;
            if (r->len - r->at >= 2 && r->data[r->at] == '\\' && r->data[r->at + 1] == 'u') {
                r->at += 2;
                low = hex4(r);
                r->at -= 2;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                tr_json_fail(r, slash, "a high surrogate \\u escape without its low one");
                return false;
            }
            r->at += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        n += tr_utf8_put(buf + n, u32(cp));
    }
    buf[n] = 0;
    *out = buf;
    *out_len = u32(n);
    return true;
}

TrJsonNode *new_node(TrJsonReader *r, u8 kind, u64 offset) {
    TrJsonNode *node = vesk_arena_new<TrJsonNode>(r->report->arena);
    if (!node) {
        out_of_memory(r);
        return nullptr;
    }
    node->kind = kind;
    node->pos = pos_at(r, offset);
    return node;
}

TrJsonNode *read_object(TrJsonReader *r, u32 depth) {
    u64 open = r->at;
    if (depth > kMaxDepth) {
        tr_json_fail(r, open, "objects nested too deep");
        return nullptr;
    }
    TrJsonNode *node = new_node(r, TR_JSON_OBJECT, open);
    if (!node) return nullptr;
    r->at++;
    tr_json_ws(r);
    if (r->at < r->len && r->data[r->at] == '}') {
        r->at++;
        return node;
    }
    TrJsonMember **tail = &node->members;
    for (;;) {
        if (r->at >= r->len || r->data[r->at] != '"') {
            tr_json_fail(r, r->at, "expected a key, a string");
            return nullptr;
        }
        TrJsonMember *m = vesk_arena_new<TrJsonMember>(r->report->arena);
        if (!m) {
            out_of_memory(r);
            return nullptr;
        }
        m->pos = pos_at(r, r->at);
        if (!read_string(r, &m->key, &m->key_len)) return nullptr;
        tr_json_ws(r);
        if (r->at >= r->len || r->data[r->at] != ':') {
            tr_json_fail(r, r->at, "expected ':' after the key");
            return nullptr;
        }
        r->at++;
        m->value = tr_json_value(r, depth + 1);
        if (!m->value) return nullptr;
        *tail = m;
        tail = &m->next;
        tr_json_ws(r);
        if (r->at < r->len && r->data[r->at] == '}') {
            r->at++;
            return node;
        }
        if (r->at >= r->len || r->data[r->at] != ',') {
            tr_json_fail(r, r->at, "expected ',' or '}'");
            return nullptr;
        }
        r->at++;
        tr_json_ws(r);
        if (r->at < r->len && r->data[r->at] == '}') {
            tr_json_fail(r, r->at, "a ',' before '}'");
            return nullptr;
        }
    }
}

}  // namespace

void tr_report(TrReport *r, SrcPos pos, i32 severity, const char *message) {
    if (severity == DIAG_ERROR) r->ok = false;
    if (!r->diag) return;
    u64 n = std::strlen(message);
    char *copy = static_cast<char *>(vesk_arena_alloc(r->arena, n + 1, 1));
    if (!copy) {
        r->ok = false;
        return;
    }
    std::memcpy(copy, message, n + 1);
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.message = copy;
    d.path = vesk_arena_pos_path(r->arena, pos);
    r->diag(&d, r->user);
}

void tr_reportf(TrReport *r, SrcPos pos, const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    tr_report(r, pos, DIAG_ERROR, buf);
}

void tr_json_reader_init(TrJsonReader *r, TrReport *report, const char *path, const char *data, u64 len) {
    *r = TrJsonReader{};
    r->report = report;
    r->path = path;
    r->data = data;
    r->len = len;
    r->line = 1;
}

void tr_json_ws(TrJsonReader *r) {
    while (r->at < r->len && is_ws(r->data[r->at])) {
        if (r->data[r->at] == '\n') {
            r->line++;
            r->line_start = r->at + 1;
        }
        r->at++;
    }
}

void tr_json_fail(TrJsonReader *r, u64 offset, const char *text) {
    if (r->failed) return;
    r->failed = true;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s (a translation file is JSON of objects and strings)", text);
    tr_report(r->report, pos_at(r, offset), DIAG_ERROR, buf);
}

TrJsonNode *tr_json_value(TrJsonReader *r, u32 depth) {
    if (r->failed) return nullptr;
    tr_json_ws(r);
    if (r->at >= r->len) {
        tr_json_fail(r, r->at, "expected a string or an object");
        return nullptr;
    }
    char c = r->data[r->at];
    if (c == '{') return read_object(r, depth);
    if (c == '"') {
        TrJsonNode *node = new_node(r, TR_JSON_STRING, r->at);
        if (!node || !read_string(r, &node->bytes, &node->len)) return nullptr;
        return node;
    }
    const char *other = c == '-' || (c >= '0' && c <= '9') ? "a number"
                        : c == '['                         ? "an array"
                        : c == 't' || c == 'f'             ? "a boolean"
                        : c == 'n'                         ? "null"
                                                           : nullptr;
    if (!other) {
        tr_json_fail(r, r->at, "expected a string or an object");
        return nullptr;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "a value here is a string or an object, not %s", other);
    tr_json_fail(r, r->at, buf);
    return nullptr;
}

u32 tr_utf8_put(char *out, u32 cp) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

const TrJsonNode *tr_json_read_file(TrReport *report, const char *path, const char *data, u64 len) {
    u64 start = len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    TrJsonReader r;
    tr_json_reader_init(&r, report, path, data + start, len - start);
    const TrJsonNode *top = tr_json_value(&r, 0);
    if (!top) return nullptr;
    if (top->kind != TR_JSON_OBJECT) {
        tr_report(report, top->pos, DIAG_ERROR,
                  "a translation file's top level is an object (a translation file is JSON of objects and strings)");
        return nullptr;
    }
    tr_json_ws(&r);
    if (r.at < r.len) {
        tr_json_fail(&r, r.at, "more after the top-level object");
        return nullptr;
    }
    return top;
}
