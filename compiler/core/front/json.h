// JSON: the reader every JSON text of the system goes through (the language server's messages,
// translation files) into a tree of values, its lookups, and the one writer of JSON string
// contents under the escaping modes its users need.
#pragma once

#include "base.h"
#include "strbuf.h"

enum JsonType : u32 {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_NUMBER = 2,
    JSON_STRING = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5,
};

struct JsonMember;

// One value. The tree is heap memory owned by whoever read it: json_free releases what a node
// holds, not the node.
struct JsonValue {
    u32 type;           // JsonType
    u32 at;             // offset of the value's first byte in the text read (2^32 - 1 beyond)
    char *number_text;  // a number exactly as written, NUL-terminated; null for other types
    union {
        f64 number;           // a number's value
        u8 boolean;           // 1 for true, 0 for false
        char *string;         // a string's decoded bytes, NUL-terminated (they may hold NUL)
        JsonValue *items;     // an array's items, stored by value
        JsonMember *members;  // an object's members in input order, duplicate keys kept
    };
    u64 count;  // a string's bytes, an array's items, an object's members
};

struct JsonMember {
    char *key;         // decoded, NUL-terminated
    u64 key_len;
    JsonValue *value;  // a heap node of its own
    u64 key_at;        // offset of the key's opening quote
};

// What a reader accepts beyond the JSON grammar's values.
struct JsonRules {
    u32 max_depth;  // arrays and objects that may nest, the outermost counted
    u8 strict;      // RFC 8259 text: whitespace only space, tab, CR and LF; no raw control byte and
                    // only well-formed UTF-8 in a string; no unpaired surrogate escape. Otherwise,
                    // as the language server reads its messages: whitespace as isspace says,
                    // every byte copied as it stands, an unpaired surrogate read as U+FFFD
    u8 kinds;       // the value kinds that may appear, bits 1 << JsonType; 0 allows all
};

// The language server's rules: 256 containers deep, lenient, every kind.
extern const JsonRules kJsonLenient;

enum JsonFaultKind : u8 {
    JSON_FAULT_NONE = 0,
    JSON_FAULT_MEMORY,          // the heap refused
    JSON_FAULT_VALUE,           // no value starts here (the end of the text included)
    JSON_FAULT_KIND,            // a value of a kind the rules leave out starts here
    JSON_FAULT_NUMBER,          // a number that breaks off (at its first byte)
    JSON_FAULT_LITERAL,         // a word that is not true, false or null (at its first byte)
    JSON_FAULT_DEPTH,           // one container more than the rules allow (at it)
    JSON_FAULT_OPEN_STRING,     // the text ends inside a string (at its quote, or at a last backslash)
    JSON_FAULT_CONTROL,         // strict: a raw control byte in a string
    JSON_FAULT_NOT_UTF8,        // strict: bytes in a string that are not UTF-8
    JSON_FAULT_ESCAPE,          // an escape not in the list (at its backslash)
    JSON_FAULT_HEX,             // \u without four hex digits (at its backslash)
    JSON_FAULT_LOW_SURROGATE,   // strict: a low surrogate escape on its own (at its backslash)
    JSON_FAULT_HIGH_SURROGATE,  // strict: a high surrogate escape without its low one
    JSON_FAULT_KEY,             // an object member without a string key
    JSON_FAULT_LAST_COMMA,      // a ',' right before the '}' or ']' (at that bracket)
    JSON_FAULT_COLON,           // a key without ':' after it
    JSON_FAULT_MEMBER_END,      // neither ',' nor '}' after a member
    JSON_FAULT_ITEM_END,        // neither ',' nor ']' after an item
};

// Where and why reading failed.
struct JsonFault {
    JsonFaultKind kind;
    u64 at;  // offset in the text
};

// Reads one value from offset 0 and skips the whitespace after it; null after a failure, which
// fault (when not null) describes, with nothing left allocated. *end (written on success only)
// is the offset after the value and that whitespace.
JsonValue *json_read(const char *text, u64 len, const JsonRules *rules, u64 *end, JsonFault *fault);
// json_read under kJsonLenient.
JsonValue *json_parse_prefix(const char *text, u64 len, u64 *end);
// The same, succeeding only when nothing but whitespace follows the value.
JsonValue *json_parse(const char *text, u64 len);
// Releases a node's contents recursively and clears its payload and count.
void json_free(JsonValue *node);
// json_free, then the node itself; null does nothing.
void json_delete(JsonValue *node);

// The first member with that key (same length, same bytes); null when node is null, not an
// object, or has none.
const JsonValue *json_get(const JsonValue *node, const char *key);
// json_get when its value is an array, else null.
const JsonValue *json_get_array(const JsonValue *node, const char *key);
// Follows key1, then key2 and key3 when they are not null, through nested objects: the final
// string's bytes when it holds no NUL, else null.
const char *json_get_string(const JsonValue *node, const char *key1, const char *key2, const char *key3);

// How lsp_json_text writes the contents of a JSON string.
enum JsonTextMode : u32 {
    JSON_TEXT_PLAIN = 0,  // every ordinary string of a message
    JSON_TEXT_PROSE = 1,  // markdown prose: a line break is a hard break, a tab four spaces,
                          // other control bytes dropped
    JSON_TEXT_CODE = 2,   // markdown inside a code fence: a tab four spaces, line breaks kept,
                          // other control bytes dropped
    JSON_TEXT_DOCS = 3,   // documentation: hard breaks, other control bytes kept as escapes
    JSON_TEXT_DIAG = 4,   // diagnostics as JSON lines: DEL escaped too, a bad byte written as
                          // the escape of U+FFFD
    JSON_TEXT_TREE = 5,   // shader description trees: every control byte as \u%04x
};
// Where lsp_json_text_to writes its pieces.
typedef void (*JsonTextPut)(void *to, const char *bytes, u64 n);
// Writes count bytes as the contents of a JSON string (no quotes): well-formed UTF-8 stays,
// every byte that starts no well-formed sequence becomes U+FFFD, the quote and the backslash
// are escaped, control bytes as the mode says; runs that need nothing are written whole.
void lsp_json_text_to(JsonTextPut put, void *to, const char *bytes, u64 count, u32 mode);
void lsp_json_text(strbuf *b, const char *bytes, u64 count, u32 mode);
