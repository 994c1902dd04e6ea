// Framing, the message reader with its read-ahead, the writers and the log.
#include "transport.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "front/platform.h"
#include "platform.h"
#include "positions.h"

namespace {

// What one read from the input asks for at most.
constexpr u64 kReadChunk = u64(64) << 10;
// A header line holds at most this many bytes; the rest of a longer one is the next line.
constexpr u32 kHeaderLine = 1023;
// A body this long (a large document's) is filled with the fewest page faults.
constexpr u64 kLargeBody = u64(8) << 20;
// A value below this is read whole; digits after it are not read.
constexpr u64 kLengthDigitsBound = u64(1) << 40;

// Unread bytes wait in the read-ahead, read from the input when none did; false at the end of
// the input.
bool fill(LspServer *s) {
    LspReadAhead &ra = s->read_ahead;
    if (ra.pos < ra.len) return true;
    if (ra.cap < kReadChunk) {
        char *grown = static_cast<char *>(std::realloc(ra.bytes, kReadChunk));
        if (!grown) {
            log_to_file(s, "out of memory for the input: reading ends");
            return false;
        }
        ra.bytes = grown;
        ra.cap = kReadChunk;
    }
    ra.pos = ra.len = 0;
    i64 n = s->input.read(s->input.user, ra.bytes, ra.cap);
    if (n <= 0) return false;
    ra.len = u64(n);
    return true;
}

// Bytes up to and including a line feed, or kHeaderLine of them; false when the input ended
// before any.
bool read_line(LspServer *s, char *line, u32 *out_len) {
    u32 n = 0;
    LspReadAhead &ra = s->read_ahead;
    while (n < kHeaderLine && fill(s)) {
        u64 room = kHeaderLine - n;
        u64 avail = ra.len - ra.pos < room ? ra.len - ra.pos : room;
        const void *nl = std::memchr(ra.bytes + ra.pos, '\n', avail);
        u64 take = nl ? u64(static_cast<const char *>(nl) - (ra.bytes + ra.pos)) + 1 : avail;
        std::memcpy(line + n, ra.bytes + ra.pos, take);
        n += u32(take);
        ra.pos += take;
        if (nl) break;
    }
    *out_len = n;
    return n > 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// The value of a "Content-Length:" header in the line (ASCII case ignored), or -1.
i64 content_length(const char *line, u32 n) {
    static const char kName[] = "content-length:";
    constexpr u32 kNameLen = sizeof kName - 1;
    for (u32 at = 0; at + kNameLen <= n; at++) {
        u32 k = 0;
        while (k < kNameLen && lower(line[at + k]) == kName[k]) k++;
        if (k < kNameLen) continue;
        u32 i = at + kNameLen;
        while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= n || line[i] < '0' || line[i] > '9') return -1;
        u64 v = 0;
        while (i < n && line[i] >= '0' && line[i] <= '9' && v < kLengthDigitsBound) v = v * 10 + u64(line[i++] - '0');
        return i64(v);
    }
    return -1;
}

// Reads and forgets n bytes; false when the input ends first.
bool drop(LspServer *s, u64 n) {
    LspReadAhead &ra = s->read_ahead;
    while (n) {
        if (!fill(s)) return false;
        u64 k = ra.len - ra.pos < n ? ra.len - ra.pos : n;
        ra.pos += k;
        n -= k;
    }
    return true;
}

// Whether the bytes hold one whole JSON value at their start.
bool holds_value(const char *body, u64 n) {
    u64 end = 0;
    JsonValue *v = json_parse_prefix(body, n, &end);
    json_delete(v);
    return v != nullptr;
}

// Reads the body of an announced length: read-ahead bytes first, then the input. When the input
// stalls for kLspBodyIdleMs after bytes that hold a whole value, those are the body. False when
// the input ends first.
bool read_body(LspServer *s, char *body, u64 length, u64 *out_have) {
    LspReadAhead &ra = s->read_ahead;
    u64 have = ra.len - ra.pos < length ? ra.len - ra.pos : length;
    if (have) std::memcpy(body, ra.bytes + ra.pos, have);
    ra.pos += have;
    bool fresh = have > 0;
    while (have < length) {
        int w = s->input.wait(s->input.user, kLspBodyIdleMs);
        if (w == 0) {
            if (fresh && holds_value(body, have)) break;
            fresh = false;
            continue;
        }
        i64 n = s->input.read(s->input.user, body + have, length - have);
        if (n <= 0) return false;
        have += u64(n);
        fresh = true;
    }
    *out_have = have;
    return true;
}

// Bytes after a body's value are read again as the start of the next header block.
void push_back(LspServer *s, const char *bytes, u64 n) {
    LspReadAhead &ra = s->read_ahead;
    u64 unread = ra.len - ra.pos;
    char *fresh = static_cast<char *>(std::malloc(n + unread));
    if (!fresh) {
        log_to_file(s, "out of memory: bytes after a message's value are dropped");
        return;
    }
    std::memcpy(fresh, bytes, n);
    if (unread) std::memcpy(fresh + n, ra.bytes + ra.pos, unread);
    std::free(ra.bytes);
    ra = LspReadAhead{fresh, 0, n + unread, n + unread};
}

// A text as it shows in the log: escaped as in a JSON string, so that it holds no line break,
// and cut at a character to fit cap bytes with its NUL.
void shown(strbuf *b, char *out, u64 cap) {
    u64 n = b->text ? lsp_utf8_cut(b->text, b->length < cap - 1 ? b->length : cap - 1) : 0;
    if (n) std::memcpy(out, b->text, n);
    out[n] = 0;
    strbuf_free(b);
}

// An id as the log shows it; absent names a missing one.
void id_text(const JsonValue *id, const char *absent, char *out, u64 cap) {
    strbuf b{};
    if (id) append_id(&b, id);
    else strbuf_append(&b, absent);
    shown(&b, out, cap);
}

// What an incoming message is, for the log: its method, id and length, never its contents.
void log_incoming(LspServer *s, const JsonValue *msg, u64 length) {
    if (!s->log && s->log_tried) return;
    strbuf b{};
    const char *method = json_get_string(msg, "method", nullptr, nullptr);
    if (method) lsp_json_text(&b, method, std::strlen(method), JSON_TEXT_PLAIN);
    else strbuf_append(&b, "(no method)");
    char name[128], id[128];
    shown(&b, name, sizeof name);
    id_text(json_get(msg, "id"), "none", id, sizeof id);
    char line[320];
    std::snprintf(line, sizeof line, "<<< %s id=%s length=%llu", name, id, static_cast<unsigned long long>(length));
    log_to_file(s, line);
}

void send_framed(LspServer *s, const char *body, u64 len) {
    if (s->output_lost) return;
    char head[64];
    int h = std::snprintf(head, sizeof head, "Content-Length: %llu\r\n\r\n", static_cast<unsigned long long>(len));
    if (std::fwrite(head, 1, u64(h), s->out) != u64(h) || std::fwrite(body, 1, len, s->out) != len || std::fflush(s->out) != 0)
        s->output_lost = 1;
}

// The method a message we send names, for the log.
void method_of(const char *text, char *out, u64 cap) {
    const char *m = std::strstr(text, "\"method\":\"");
    u64 n = 0;
    if (m && m - text < 200) {
        m += 10;
        while (m[n] && m[n] != '"' && n + 1 < cap) n++;
        std::memcpy(out, m, n);
    }
    out[n] = 0;
}

}  // namespace

JsonValue *lsp_read_message(LspServer *s) {
    char line[kHeaderLine + 1];
    for (;;) {
        i64 length = -1;
        bool seen = false;
        for (;;) {
            u32 n = 0;
            if (!read_line(s, line, &n)) return nullptr;
            if (line[0] == '\r' || line[0] == '\n') {
                if (seen) break;
                continue;
            }
            seen = true;
            i64 v = content_length(line, n);
            if (v >= 0) length = v;
        }
        if (length < 0) {
            log_to_file(s, "header without Content-Length: skipped");
            continue;
        }
        u64 len = u64(length);
        if (len == 0 || len > kLspBodyMax) {
            // Answered before the bytes are dropped, so that a client waiting on it is not stuck.
            lsp_send_error(s, nullptr, -32700, "Parse error: empty or oversized message");
            if (len > kLspLengthAbsurd) {
                char note[128];
                std::snprintf(note, sizeof note, "Content-Length %llu is no message's: the session ends",
                              static_cast<unsigned long long>(len));
                log_to_file(s, note);
                s->broken = 1;
                return nullptr;
            }
            if (!drop(s, len)) return nullptr;
            continue;
        }
        char *body = static_cast<char *>(std::malloc(len + 1));
        if (body && len >= kLargeBody) vesk_advise_large_block(body, len + 1);
        if (!body) {
            lsp_send_error(s, nullptr, -32700, "Parse error: out of memory");
            if (!drop(s, len)) return nullptr;
            continue;
        }
        u64 have = 0;
        if (!read_body(s, body, len, &have)) {
            std::free(body);
            return nullptr;
        }
        u64 end = 0;
        JsonValue *v = json_parse_prefix(body, have, &end);
        if (v && end < have) push_back(s, body + end, have - end);
        std::free(body);
        const char *refusal = !v                        ? "Parse error"
                              : v->type == JSON_ARRAY  ? "Invalid Request: batches are not supported"
                              : v->type != JSON_OBJECT ? "Invalid Request"
                                                       : nullptr;
        if (!refusal) {
            log_incoming(s, v, have);
            return v;
        }
        i32 code = v ? -32600 : -32700;
        json_delete(v);
        char note[128];
        std::snprintf(note, sizeof note, "<<< length=%llu: %s", static_cast<unsigned long long>(have), refusal);
        log_to_file(s, note);
        lsp_send_error(s, nullptr, code, refusal);
    }
}

bool lsp_input_pending(const LspServer *s) { return s->read_ahead.pos < s->read_ahead.len; }

void lsp_input_free(LspServer *s) {
    std::free(s->read_ahead.bytes);
    s->read_ahead = LspReadAhead{};
}

void append_id(strbuf *b, const JsonValue *id) {
    if (id && id->type == JSON_STRING) {
        strbuf_append(b, "\"");
        lsp_json_text(b, id->string, id->count, JSON_TEXT_PLAIN);
        strbuf_append(b, "\"");
    } else if (id && id->type == JSON_NUMBER) {
        strbuf_append(b, id->number_text);
    } else {
        strbuf_append(b, "null");
    }
}

void lsp_json_quoted(strbuf *b, const char *text) {
    strbuf_append(b, "\"");
    if (text) lsp_json_text(b, text, std::strlen(text), JSON_TEXT_PLAIN);
    strbuf_append(b, "\"");
}

void lsp_send_message(LspServer *s, const char *text) {
    u64 len = std::strlen(text);
    char method[72];
    method_of(text, method, sizeof method);
    char note[160];
    std::snprintf(note, sizeof note, ">>> %s length=%llu", method[0] ? method : "message", static_cast<unsigned long long>(len));
    log_to_file(s, note);
    send_framed(s, text, len);
}

void lsp_send_response(LspServer *s, const JsonValue *id, const char *result) {
    strbuf b;
    u64 result_len = std::strlen(result);
    strbuf_init(&b, result_len + 128);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"id\":");
    append_id(&b, id);
    strbuf_append(&b, ",\"result\":");
    strbuf_append_n(&b, result, result_len);
    strbuf_append(&b, "}");
    if (b.failed) {
        strbuf_free(&b);
        lsp_send_error(s, id, -32603, "Internal error: out of memory");
        return;
    }
    char idt[128], note[200];
    id_text(id, "null", idt, sizeof idt);
    std::snprintf(note, sizeof note, ">>> response id=%s length=%llu", idt, static_cast<unsigned long long>(b.length));
    log_to_file(s, note);
    send_framed(s, b.text, b.length);
    strbuf_free(&b);
}

void lsp_send_error(LspServer *s, const JsonValue *id, i32 code, const char *message) {
    strbuf b;
    strbuf_init(&b, 256);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"id\":");
    append_id(&b, id);
    strbuf_appendf(&b, ",\"error\":{\"code\":%d,\"message\":", code);
    lsp_json_quoted(&b, message);
    strbuf_append(&b, "}}");
    char idt[128], note[400];
    id_text(id, "null", idt, sizeof idt);
    std::snprintf(note, sizeof note, ">>> error id=%s %d %s", idt, code, message);
    log_to_file(s, note);
    if (b.failed) log_to_file(s, "out of memory: the error was not sent");
    else send_framed(s, b.text, b.length);
    strbuf_free(&b);
}

void log_to_file(LspServer *s, const char *line) {
    if (!s->log && !s->log_tried) {
        s->log_tried = 1;
        if (char *path = lsp_getenv("VESK_LSP_LOG")) {
            if (*path) s->log = lsp_log_open(path);
            std::free(path);
        }
    }
    if (!s->log) return;
    std::fprintf(s->log, "%s\n", line);
    std::fflush(s->log);
}

void lsp_log(LspServer *s, const char *format, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    u64 len = n < 0 ? 0 : u64(n) < sizeof line ? u64(n) : sizeof line - 1;
    len = lsp_utf8_cut(line, len);
    line[len] = 0;
    log_to_file(s, line);
    strbuf b;
    strbuf_init(&b, len + 96);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":4,\"message\":\"");
    lsp_json_text(&b, line, len, JSON_TEXT_PLAIN);
    strbuf_append(&b, "\"}}");
    if (!b.failed) send_framed(s, b.text, b.length);
    strbuf_free(&b);
}
