/*
 * Tests the JSON reader and the JSON string escaper of the front end. Reading tests parse a text,
 * then compare the tree as one line through shape(), or check single fields, byte offsets and
 * lookups. The strict rules are checked by the kind and place of the fault they report. Escaping
 * tests compare each mode with a fixed text, then feed generated bytes through every mode and read
 * the result back with the separate strict reader of json_check.h, so the escaper is not judged by
 * its own parser. Trees from the reader are released with json_delete.
 */
#include "front/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "front/json_check.h"

namespace {

// A value back as compact JSON text of its own, to compare whole trees in one line: strings
// with every byte below 0x20 and above 0x7E as \xHH, numbers as written.
std::string shape(const JsonValue *v) {
    std::string out;
    switch (v->type) {
    case JSON_NULL: return "null";
    case JSON_BOOL: return v->boolean ? "true" : "false";
    case JSON_NUMBER: return v->number_text;
    case JSON_STRING:
        out = "\"";
        // Goes by count and not by a terminator, so a decoded NUL shows up as \x00 instead of
        // ending the string.
        for (u64 i = 0; i < v->count; i++) {
            // Made unsigned first: a negative char would print as FFFFFFFF instead of FF.
            u8 c = u8(v->string[i]);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            // Quotes and backslashes are printable and go out bare, so the result is for comparing
            // and need not be valid JSON.
            out += c < 0x20 || c > 0x7E ? std::string(hex) : std::string(1, char(c));
        }
        return out + "\"";
    case JSON_ARRAY:
        out = "[";
        for (u64 i = 0; i < v->count; i++) out += (i ? "," : "") + shape(&v->items[i]);
        return out + "]";
    // Whatever is not listed above is treated as an object. Keys are written raw, without the \xHH
    // form.
    default:
        out = "{";
        for (u64 i = 0; i < v->count; i++)
            out += (i ? ",\"" : "\"") + std::string(v->members[i].key, v->members[i].key_len) + "\":" +
                   shape(v->members[i].value);
        return out + "}";
    }
}

// What the lenient reader makes of a text: its shape, or "fail".
std::string lenient(const std::string &text) {
    JsonValue *v = json_parse(text.data(), text.size());
    if (!v) return "fail";
    // The shape is a copy of its own, so the tree can be deleted before it is returned.
    std::string s = shape(v);
    json_delete(v);
    return s;
}

// nested(3) gives [[[]]].
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Gives the contents of a JSON string without the quotes around it. The buffer starts zeroed, a
// null text counts as empty, and the result is copied out before the buffer is freed.
std::string escaped(const std::string &in, u32 mode) {
    strbuf b{};
    lsp_json_text(&b, in.data(), in.size(), mode);
    std::string out = b.text ? b.text : "";
    strbuf_free(&b);
    return out;
}

}  // namespace

// Shows what leniency covers: vertical tab and form feed count as whitespace, a lone surrogate
// escape turns into U+FFFD (EF BF BD), and raw control or malformed bytes stay as they are.
// Grammar errors such as a trailing comma still fail. Nesting passes at 256 levels and fails at
// 257.
TEST(JsonRead, TheLenientReaderAsTheServerReadsMessages) {
    struct Case {
        const char *name;
        std::string text;
        const char *want;
    } cases[] = {
        {"empty containers, spaced", " { } ", "{}"},
        {"empty array inside", "[ [ ] ,{}]", "[[],{}]"},
        {"every kind", "{\"a\":[1,-2.5e-3,true,false,null,\"s\"]}", "{\"a\":[1,-2.5e-3,true,false,null,\"s\"]}"},
        {"trailing comma in an array", "[1,]", "fail"},
        {"trailing comma in an object", "{\"a\":1,}", "fail"},
        {"a leading zero and digits", "[01]", "fail"},
        {"a lone minus", "[-]", "fail"},
        {"a point without digits", "[1.]", "fail"},
        {"an exponent without digits", "[1e+]", "fail"},
        {"whitespace only", " \t\r\n", "fail"},
        {"vertical tab and form feed are whitespace", "\v\f[\v1\f]\v", "[1]"},
        {"a key that is no string", "{a:1}", "fail"},
        {"no colon", "{\"a\" 1}", "fail"},
        {"a string not closed", "\"abc", "fail"},
        {"a backslash last", "\"abc\\", "fail"},
        {"an escape not in the list", "\"\\x41\"", "fail"},
        {"\\u without four hex digits", "\"\\u12g4\"", "fail"},
        {"every short escape", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\"\\/\\x08\\x0C\\x0A\\x0D\\x09\""},
        {"a surrogate pair", "\"\\uD83D\\uDE00\"", "\"\\xF0\\x9F\\x98\\x80\""},
        {"a low surrogate alone", "\"\\uDE00\"", "\"\\xEF\\xBF\\xBD\""},
        {"a high surrogate and a letter", "\"\\uD83Dx\"", "\"\\xEF\\xBF\\xBDx\""},
        {"a high surrogate and a plain escape", "\"\\uD83D\\n\"", "\"\\xEF\\xBF\\xBD\\x0A\""},
        {"two high surrogates", "\"\\uD83D\\uD83D\\uDE00\"", "\"\\xEF\\xBF\\xBD\\xF0\\x9F\\x98\\x80\""},
        {"raw control bytes and bad UTF-8 are kept", std::string("\"a\tb\xFF\xC3(\"", 8), "\"a\\x09b\\xFF\\xC3(\""},
        {"an escaped NUL", "\"a\\u0000b\"", "\"a\\x00b\""},
        {"256 nested arrays", nested(256), "ok"},
        {"257 nested arrays", nested(257), "fail"},
    };
    for (const Case &c : cases) {
        std::string got = lenient(c.text);
        // "ok" is a marker, not a shape: such a case needs to parse, whatever its tree looks like.
        if (std::strcmp(c.want, "ok") == 0) EXPECT_NE(got, "fail") << c.name;
        else EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(JsonRead, APrefixEndsAfterItsValueAndTheWhitespaceAfterIt) {
    const std::string text = "{\"a\":1}  \r\n{\"b\":2}";
    u64 end = 0;
    JsonValue *v = json_parse_prefix(text.data(), text.size(), &end);
    ASSERT_NE(v, nullptr);
    // Seven bytes of object, two spaces, CR and LF make 11, the offset where the second object
    // starts.
    EXPECT_EQ(end, 11u);
    EXPECT_EQ(shape(v), "{\"a\":1}");
    json_delete(v);
    // The whole-text reader refuses the same input, because a second value follows the first.
    EXPECT_EQ(json_parse(text.data(), text.size()), nullptr);
    // A literal is its bytes alone: what follows is the caller's to judge.
    v = json_parse_prefix("truex", 5, &end);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, u32(JSON_BOOL));
    EXPECT_EQ(v->boolean, 1);
    EXPECT_EQ(end, 4u);
    json_delete(v);
}

TEST(JsonRead, NumbersKeepTheirTextAndOffsetsPointAtEachValue) {
    const std::string text = "{\"n\": 1.50e+3, \"k\": [7]}";
    JsonValue *v = json_parse(text.data(), text.size());
    ASSERT_NE(v, nullptr);
    const JsonValue *n = json_get(v, "n");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->number_text, "1.50e+3");
    EXPECT_EQ(n->number, 1500.0);
    // Offsets count bytes from 0: the number starts at 6, right after the space.
    EXPECT_EQ(n->at, 6u);
    // A key's offset is that of its opening quote.
    EXPECT_EQ(v->members[1].key_at, 15u);
    EXPECT_EQ(json_get_array(v, "k")->items[0].at, 21u);
    // The key exists but holds a number, so the typed lookup gives null as it would for a missing
    // key.
    EXPECT_EQ(json_get_array(v, "n"), nullptr);
    json_delete(v);
    v = json_parse("[1e400,-1e400]", 14);
    ASSERT_NE(v, nullptr);
    // A number beyond the range of a double is no error; it becomes infinity with its sign kept.
    EXPECT_TRUE(std::isinf(v->items[0].number) && v->items[0].number > 0);
    EXPECT_TRUE(std::isinf(v->items[1].number) && v->items[1].number < 0);
    json_delete(v);
}

TEST(JsonRead, LookupsTakeTheFirstKeyAndRefuseStringsWithANul) {
    const std::string text = "{\"a\":\"one\",\"a\":\"two\",\"z\":\"x\\u0000y\",\"o\":{\"p\":{\"q\":\"deep\"}}}";
    JsonValue *v = json_parse(text.data(), text.size());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(json_get_string(v, "a", nullptr, nullptr), "one");
    // A C string could not show what follows the NUL: "x" would look like the whole value.
    // json_get still finds the member, with its full count of 3.
    EXPECT_EQ(json_get_string(v, "z", nullptr, nullptr), nullptr);
    ASSERT_NE(json_get(v, "z"), nullptr);
    EXPECT_EQ(json_get(v, "z")->count, 3u);
    EXPECT_STREQ(json_get_string(v, "o", "p", "q"), "deep");
    // The path stops at an object, not a string. The next line breaks off at a missing key; both
    // give null.
    EXPECT_EQ(json_get_string(v, "o", "p", nullptr), nullptr);
    EXPECT_EQ(json_get_string(v, "o", "x", "q"), nullptr);
    // A null or non-object receiver gives null, so lookups can be chained without a check at each
    // step.
    EXPECT_EQ(json_get(nullptr, "a"), nullptr);
    EXPECT_EQ(json_get(json_get(v, "a"), "a"), nullptr);
    json_delete(v);
}

TEST(JsonRead, StrictRulesNameTheFirstFaultWhereItIs) {
    // The first field limits nesting: with 4, the fifth bracket of [[[[[]]]]] is the fault, at
    // offset 4. The 0 at the end leaves the kinds of value unrestricted.
    const JsonRules strict = {4, 1, 0};
    struct Case {
        std::string text;
        JsonFaultKind kind;
        // Byte offset of the fault. An unclosed string is reported at its opening quote, but one
        // that ends in a backslash at that backslash: 0 and 5 in the two "open cases. A trailing
        // comma is reported at the closing bracket after it.
        u64 at;
    } cases[] = {
        {"{\"a\":\"x\\uDE00\"}", JSON_FAULT_LOW_SURROGATE, 7},
        {"{\"a\":\"\\uD83Dx\"}", JSON_FAULT_HIGH_SURROGATE, 6},
        {"[\"a\tb\"]", JSON_FAULT_CONTROL, 3},
        {"[\"a\xC0\x80\"]", JSON_FAULT_NOT_UTF8, 3},
        {"\v[]", JSON_FAULT_VALUE, 0},
        {"[[[[[]]]]]", JSON_FAULT_DEPTH, 4},
        {"{\"a\":1,}", JSON_FAULT_LAST_COMMA, 7},
        {"[1 2]", JSON_FAULT_ITEM_END, 3},
        {"{\"a\" 1}", JSON_FAULT_COLON, 5},
        {"\"open", JSON_FAULT_OPEN_STRING, 0},
        {"\"open\\", JSON_FAULT_OPEN_STRING, 5},
        {"[nul]", JSON_FAULT_LITERAL, 1},
        {"[-x]", JSON_FAULT_NUMBER, 1},
    };
    for (const Case &c : cases) {
        // Zeroed for each case, so a fault left by the one before cannot satisfy the checks.
        JsonFault fault{};
        u64 end = 0;
        EXPECT_EQ(json_read(c.text.data(), c.text.size(), &strict, &end, &fault), nullptr) << c.text;
        EXPECT_EQ(fault.kind, c.kind) << c.text;
        EXPECT_EQ(fault.at, c.at) << c.text;
    }
    // Kinds left out fail where they start.
    const JsonRules objects_only = {8, 1, u8(1u << JSON_OBJECT)};
    JsonFault fault{};
    EXPECT_EQ(json_read("{\"a\":{},\"b\":[]}", 15, &objects_only, nullptr, &fault), nullptr);
    EXPECT_EQ(fault.kind, JSON_FAULT_KIND);
    EXPECT_EQ(fault.at, 12u);
}

TEST(JsonText, EachModeEscapesAsItsWriterNeeds) {
    // One sample of each class: quote, backslash, tab, newline, carriage return, another control
    // byte, DEL, a two-byte and a four-byte sequence, and last a byte that can start no sequence.
    const std::string in = "a\"b\\c\td\ne\rf\x01g\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xFF";
    struct Case {
        u32 mode;
        const char *want;
    } cases[] = {
        {JSON_TEXT_PLAIN, "a\\\"b\\\\c\\td\\ne\\rf\\u0001g\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xEF\xBF\xBD"},
        {JSON_TEXT_PROSE, "a\\\"b\\\\c    d  \\nefg\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xEF\xBF\xBD"},
        {JSON_TEXT_CODE, "a\\\"b\\\\c    d\\nefg\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xEF\xBF\xBD"},
        {JSON_TEXT_DOCS, "a\\\"b\\\\c\\td  \\nef\\u0001g\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xEF\xBF\xBD"},
        {JSON_TEXT_DIAG, "a\\\"b\\\\c\\td\\ne\\rf\\u0001g\\u007fh\xC3\xA9i\xF0\x9F\x98\x80j\\ufffd"},
        {JSON_TEXT_TREE, "a\\\"b\\\\c\\u0009d\\u000ae\\u000df\\u0001g\x7Fh\xC3\xA9i\xF0\x9F\x98\x80j\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(in, c.mode), c.want) << c.mode;
    // One replacement per byte that starts no sequence, then the next byte.
    EXPECT_EQ(escaped("\x41\xC3\x28", JSON_TEXT_PLAIN), "\x41\xEF\xBF\xBD\x28");
    // A three-byte sequence cut short gives two replacements, one per byte, not one for the whole.
    EXPECT_EQ(escaped("\xE2\x82", JSON_TEXT_PLAIN), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These bytes would decode to the surrogate D800, so the sequence is invalid although its
    // bytes are well formed.
    EXPECT_EQ(escaped("\xED\xA0\x80", JSON_TEXT_PLAIN), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Whatever the bytes and the mode, the text is the contents of a strict JSON string.
TEST(JsonText, AnyBytesInAnyModeGiveStrictJson) {
    // A fixed seed, so a failing input comes back on the next run.
    u64 state = 0x2545F4914F6CDD1Dull;
    for (int n = 0; n < 3000; n++) {
        std::string in;
        int len = int(state % 40);
        for (int k = 0; k < len; k++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Takes the top byte, since the low bits of such a generator repeat after short
            // periods.
            in.push_back(char(state >> 56));
        }
        // Relies on the modes being consecutive from PLAIN to TREE; a mode added outside that
        // range would not be tested.
        for (u32 mode = JSON_TEXT_PLAIN; mode <= JSON_TEXT_TREE; mode++) {
            // Fresh for each mode, because the strict reader appends to the text it is given.
            strict_json::JsonValue v;
            ASSERT_TRUE(strict_json::json_parse("\"" + escaped(in, mode) + "\"", &v)) << testing::PrintToString(in) << mode;
        }
    }
}
