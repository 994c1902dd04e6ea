// The JSON reader: one value into a heap tree, under the rules of its caller, and the lookups
// in the tree.
#include <cstdlib>
#include <cstring>

#include "front/json.h"
#include "front/platform.h"
#include "front/utf8.h"

const JsonRules kJsonLenient = {256, 0, 0};

namespace {

struct Reader {
    const char *s;
    u64 len;
    u64 at;
    u32 depth;
    const JsonRules *rules;
    JsonFault fault;
};

// Records the first failure; always null, for the callers to return.
JsonValue *fail(Reader *r, JsonFaultKind kind, u64 at) {
    if (r->fault.kind == JSON_FAULT_NONE) r->fault = JsonFault{kind, at};
    return nullptr;
}

bool is_ws(const Reader *r, char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
    return !r->rules->strict && (c == '\v' || c == '\f');
}

void skip_ws(Reader *r) {
    while (r->at < r->len && is_ws(r, r->s[r->at])) r->at++;
}

u32 offset32(u64 at) { return at > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(at); }

JsonValue *new_node(Reader *r, JsonType type, u64 at) {
    JsonValue *node = static_cast<JsonValue *>(std::calloc(1, sizeof(JsonValue)));
    if (!node) return fail(r, JSON_FAULT_MEMORY, at);
    node->type = type;
    node->at = offset32(at);
    return node;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at the position, which then moves past them; -1, the position kept,
// when fewer remain or one is not a hex digit.
i32 hex4(Reader *r) {
    if (r->len - r->at < 4) return -1;
    i32 v = 0;
    for (u32 k = 0; k < 4; k++) {
        int d = hex_digit(r->s[r->at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    r->at += 4;
    return v;
}

// The end of the run from the offset that holds no quote and no backslash, looked at eight
// bytes a time.
u64 plain_run_end(const Reader *r, u64 from) {
    constexpr u64 kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    constexpr u64 kQuotes = kOnes * u8('"'), kSlashes = kOnes * u8('\\');
    u64 i = from;
    for (; i + 8 <= r->len; i += 8) {
        u64 w;
        std::memcpy(&w, r->s + i, 8);
        u64 q = w ^ kQuotes, b = w ^ kSlashes;
        if (((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs)) break;
    }
    while (i < r->len && r->s[i] != '"' && r->s[i] != '\\') i++;
    return i;
}

// A string this long (a document's text) is filled with the fewest page faults.
constexpr u64 kLargeString = u64(8) << 20;

// Where the string whose quote is at open closes: its closing quote, or the end of the text;
// a backslash hides the byte after it.
u64 string_end(const Reader *r, u64 open) {
    u64 i = plain_run_end(r, open + 1);
    while (i < r->len && r->s[i] == '\\') i = i + 2 < r->len ? plain_run_end(r, i + 2) : r->len;
    return i;
}

// One \u escape (the position at its backslash) decoded into out; its byte count, or 0 after
// a failure.
u32 unicode_escape(Reader *r, char *out) {
    u64 slash = r->at;
    r->at += 2;
    i32 cp = hex4(r);
    if (cp < 0) return (fail(r, JSON_FAULT_HEX, slash), 0);
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (r->rules->strict) return (fail(r, JSON_FAULT_LOW_SURROGATE, slash), 0);
        cp = 0xFFFD;
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
        u64 after = r->at;
        i32 low = -1;
        if (r->len - r->at >= 2 && r->s[r->at] == '\\' && r->s[r->at + 1] == 'u') {
            r->at += 2;
            low = hex4(r);
        }
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
            if (r->rules->strict) return (fail(r, JSON_FAULT_HIGH_SURROGATE, slash), 0);
            r->at = after;
            cp = 0xFFFD;
        }
    }
    return vesk_utf8_put(out, u32(cp));
}

// The string whose quote is at the position: heap bytes, NUL-terminated, and their length;
// null after a failure.
char *parse_string_raw(Reader *r, u64 *out_len) {
    u64 open = r->at;
    // Decoding never makes a string longer than it is written: room up to its closing quote.
    u64 size = string_end(r, open) - open;
    char *out = static_cast<char *>(std::malloc(size));
    if (!out) return (fail(r, JSON_FAULT_MEMORY, open), nullptr);
    if (size >= kLargeString) vesk_advise_large_block(out, size);
    u64 n = 0;
    r->at = open + 1;
    JsonFaultKind fault = JSON_FAULT_NONE;
    u64 fault_at = 0;
    for (;;) {
        if (!r->rules->strict) {
            u64 stop = plain_run_end(r, r->at);
            std::memcpy(out + n, r->s + r->at, stop - r->at);
            n += stop - r->at;
            r->at = stop;
        }
        if (r->at >= r->len) {
            fault = JSON_FAULT_OPEN_STRING, fault_at = open;
            break;
        }
        u8 c = u8(r->s[r->at]);
        if (c == '"') break;
        if (c != '\\') {
            // Strict reading only: every byte is looked at.
            u32 k = c < 0x80 ? 1 : lsp_utf8_char(r->s + r->at, r->len - r->at, nullptr);
            fault = c < 0x20 ? JSON_FAULT_CONTROL : !k ? JSON_FAULT_NOT_UTF8 : JSON_FAULT_NONE;
            if (fault) {
                fault_at = r->at;
                break;
            }
            std::memcpy(out + n, r->s + r->at, k);
            n += k;
            r->at += k;
            continue;
        }
        if (r->at + 1 >= r->len) {
            fault = JSON_FAULT_OPEN_STRING, fault_at = r->at;
            break;
        }
        char e = r->s[r->at + 1];
        char plain = e == '"' ? '"' : e == '\\' ? '\\' : e == '/' ? '/' : e == 'b' ? '\b' : e == 'f' ? '\f'
                   : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
        if (plain) {
            out[n++] = plain;
            r->at += 2;
            continue;
        }
        u32 k = e == 'u' ? unicode_escape(r, out + n) : 0;
        if (!k) {
            // unicode_escape said why; otherwise the escape is none of the list.
            fault = e == 'u' ? JSON_FAULT_HEX : JSON_FAULT_ESCAPE, fault_at = r->at;
            break;
        }
        n += k;
    }
    if (fault) {
        fail(r, fault, fault_at);
        std::free(out);
        return nullptr;
    }
    r->at++;
    out[n] = 0;
    *out_len = n;
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

JsonValue *parse_number(Reader *r) {
    u64 start = r->at;
    u64 i = start;
    if (i < r->len && r->s[i] == '-') i++;
    if (i >= r->len || !is_digit(r->s[i])) return fail(r, JSON_FAULT_NUMBER, start);
    if (r->s[i] == '0') {
        i++;
    } else {
        while (i < r->len && is_digit(r->s[i])) i++;
    }
    if (i < r->len && r->s[i] == '.') {
        i++;
        if (i >= r->len || !is_digit(r->s[i])) return fail(r, JSON_FAULT_NUMBER, start);
        while (i < r->len && is_digit(r->s[i])) i++;
    }
    if (i < r->len && (r->s[i] == 'e' || r->s[i] == 'E')) {
        i++;
        if (i < r->len && (r->s[i] == '+' || r->s[i] == '-')) i++;
        if (i >= r->len || !is_digit(r->s[i])) return fail(r, JSON_FAULT_NUMBER, start);
        while (i < r->len && is_digit(r->s[i])) i++;
    }
    JsonValue *node = new_node(r, JSON_NUMBER, start);
    if (!node) return nullptr;
    node->number_text = static_cast<char *>(std::malloc(i - start + 1));
    if (!node->number_text) {
        std::free(node);
        return fail(r, JSON_FAULT_MEMORY, start);
    }
    std::memcpy(node->number_text, r->s + start, i - start);
    node->number_text[i - start] = 0;
    node->number = std::strtod(node->number_text, nullptr);
    r->at = i;
    return node;
}

JsonValue *parse_value(Reader *r);

// Opens an array or object at the position: the node, or null after a failure. *closed tells
// that it is empty, its closing bracket already read.
JsonValue *open_container(Reader *r, JsonType type, char close, bool *closed) {
    u64 open = r->at;
    if (r->depth >= r->rules->max_depth) return fail(r, JSON_FAULT_DEPTH, open);
    JsonValue *node = new_node(r, type, open);
    if (!node) return nullptr;
    r->depth++;
    r->at++;
    skip_ws(r);
    *closed = r->at < r->len && r->s[r->at] == close;
    if (*closed) {
        r->at++;
        r->depth--;
    }
    return node;
}

// After an item or a member: 1 the container closes here, 0 a ',' leads to the next, -1 a
// failure.
int next_or_close(Reader *r, char close, JsonFaultKind no_separator) {
    skip_ws(r);
    if (r->at < r->len && r->s[r->at] == close) {
        r->at++;
        r->depth--;
        return 1;
    }
    if (r->at >= r->len || r->s[r->at] != ',') return (fail(r, no_separator, r->at), -1);
    r->at++;
    skip_ws(r);
    if (r->at < r->len && r->s[r->at] == close) return (fail(r, JSON_FAULT_LAST_COMMA, r->at), -1);
    return 0;
}

// Room for one more of count records of size bytes: 4 or 8 first, doubling.
bool grow(Reader *r, void **records, u64 *cap, u64 count, u64 first, u64 size) {
    if (count < *cap) return true;
    u64 want = *cap ? *cap * 2 : first;
    void *grown = std::realloc(*records, want * size);
    if (!grown) return (fail(r, JSON_FAULT_MEMORY, r->at), false);
    *records = grown;
    *cap = want;
    return true;
}

// Gives up a container that failed: what it holds is freed.
JsonValue *abandon(Reader *r, JsonValue *node) {
    json_delete(node);
    r->depth--;
    return nullptr;
}

JsonValue *parse_array(Reader *r) {
    bool closed = false;
    JsonValue *node = open_container(r, JSON_ARRAY, ']', &closed);
    if (!node || closed) return node;
    u64 cap = 0;
    for (;;) {
        JsonValue *item = parse_value(r);
        if (!item) return abandon(r, node);
        if (!grow(r, reinterpret_cast<void **>(&node->items), &cap, node->count, 4, sizeof(JsonValue))) {
            json_delete(item);
            return abandon(r, node);
        }
        node->items[node->count++] = *item;
        std::free(item);
        int next = next_or_close(r, ']', JSON_FAULT_ITEM_END);
        if (next > 0) return node;
        if (next < 0) return abandon(r, node);
    }
}

JsonValue *parse_object(Reader *r) {
    bool closed = false;
    JsonValue *node = open_container(r, JSON_OBJECT, '}', &closed);
    if (!node || closed) return node;
    u64 cap = 0;
    for (;;) {
        if (r->at >= r->len || r->s[r->at] != '"') {
            fail(r, JSON_FAULT_KEY, r->at);
            return abandon(r, node);
        }
        JsonMember m{};
        m.key_at = r->at;
        m.key = parse_string_raw(r, &m.key_len);
        if (!m.key) return abandon(r, node);
        skip_ws(r);
        if (r->at < r->len && r->s[r->at] == ':') {
            r->at++;
            m.value = parse_value(r);
        } else {
            fail(r, JSON_FAULT_COLON, r->at);
        }
        if (!m.value || !grow(r, reinterpret_cast<void **>(&node->members), &cap, node->count, 8, sizeof(JsonMember))) {
            std::free(m.key);
            json_delete(m.value);
            return abandon(r, node);
        }
        node->members[node->count++] = m;
        int next = next_or_close(r, '}', JSON_FAULT_MEMBER_END);
        if (next > 0) return node;
        if (next < 0) return abandon(r, node);
    }
}

// A literal's kind from its first byte, or JSON_STRING when none starts with it.
JsonType literal_type(char c) { return c == 't' || c == 'f' ? JSON_BOOL : c == 'n' ? JSON_NULL : JSON_STRING; }

JsonValue *parse_value(Reader *r) {
    skip_ws(r);
    if (r->at >= r->len) return fail(r, JSON_FAULT_VALUE, r->at);
    char c = r->s[r->at];
    JsonType type = c == '"' ? JSON_STRING : c == '[' ? JSON_ARRAY : c == '{' ? JSON_OBJECT
                    : c == '-' || is_digit(c) ? JSON_NUMBER : literal_type(c);
    if (type == JSON_STRING && c != '"') return fail(r, JSON_FAULT_VALUE, r->at);
    if (r->rules->kinds && !(r->rules->kinds & (1u << type))) return fail(r, JSON_FAULT_KIND, r->at);
    switch (type) {
    case JSON_ARRAY: return parse_array(r);
    case JSON_OBJECT: return parse_object(r);
    case JSON_NUMBER: return parse_number(r);
    case JSON_STRING: {
        u64 open = r->at;
        u64 n = 0;
        char *bytes = parse_string_raw(r, &n);
        if (!bytes) return nullptr;
        JsonValue *node = new_node(r, JSON_STRING, open);
        if (!node) {
            std::free(bytes);
            return nullptr;
        }
        node->string = bytes;
        node->count = n;
        return node;
    }
    default: break;
    }
    // The literal's bytes alone are read: what follows them is the caller's to judge.
    static const char *const kWords[] = {"null", "false", "true"};
    const char *word = c == 'n' ? kWords[0] : c == 'f' ? kWords[1] : kWords[2];
    u64 n = std::strlen(word);
    if (r->len - r->at < n || std::memcmp(r->s + r->at, word, n) != 0) return fail(r, JSON_FAULT_LITERAL, r->at);
    JsonValue *node = new_node(r, type, r->at);
    if (!node) return nullptr;
    node->boolean = c == 't';
    r->at += n;
    return node;
}

}  // namespace

JsonValue *json_read(const char *text, u64 len, const JsonRules *rules, u64 *end, JsonFault *fault) {
    Reader r{text, len, 0, 0, rules, JsonFault{}};
    JsonValue *v = parse_value(&r);
    if (v) {
        skip_ws(&r);
        if (end) *end = r.at;
    }
    if (fault) *fault = r.fault;
    return v;
}

JsonValue *json_parse_prefix(const char *text, u64 len, u64 *end) {
    return json_read(text, len, &kJsonLenient, end, nullptr);
}

JsonValue *json_parse(const char *text, u64 len) {
    u64 end = 0;
    JsonValue *v = json_read(text, len, &kJsonLenient, &end, nullptr);
    if (v && end != len) {
        json_delete(v);
        return nullptr;
    }
    return v;
}

void json_free(JsonValue *node) {
    if (!node) return;
    switch (node->type) {
    case JSON_STRING: std::free(node->string); break;
    case JSON_ARRAY:
        for (u64 i = 0; i < node->count; i++) json_free(&node->items[i]);
        std::free(node->items);
        break;
    case JSON_OBJECT:
        for (u64 i = 0; i < node->count; i++) {
            std::free(node->members[i].key);
            json_delete(node->members[i].value);
        }
        std::free(node->members);
        break;
    default: break;
    }
    std::free(node->number_text);
    node->number_text = nullptr;
    node->items = nullptr;
    node->count = 0;
}

void json_delete(JsonValue *node) {
    json_free(node);
    std::free(node);
}

const JsonValue *json_get(const JsonValue *node, const char *key) {
    if (!node || node->type != JSON_OBJECT || !key) return nullptr;
    u64 n = std::strlen(key);
    for (u64 i = 0; i < node->count; i++) {
        const JsonMember &m = node->members[i];
        if (m.key_len == n && std::memcmp(m.key, key, n) == 0) return m.value;
    }
    return nullptr;
}

const JsonValue *json_get_array(const JsonValue *node, const char *key) {
    const JsonValue *v = json_get(node, key);
    return v && v->type == JSON_ARRAY ? v : nullptr;
}

const char *json_get_string(const JsonValue *node, const char *key1, const char *key2, const char *key3) {
    const JsonValue *v = json_get(node, key1);
    if (key2) v = json_get(v, key2);
    if (key3) v = json_get(v, key3);
    if (!v || v->type != JSON_STRING || std::memchr(v->string, 0, v->count)) return nullptr;
    return v->string;
}
