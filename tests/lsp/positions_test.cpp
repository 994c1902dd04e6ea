/*
 * Checks the conversions between byte offsets, the compiler's one-based lines and byte columns,
 * and the client's zero-based lines and characters, whose unit depends on the chosen encoding.
 * That encoding is shared state, so tests that change it hold a guard that resets it on leaving
 * the scope. The UTF-8 helpers are tested first because column counts and cuts depend on where
 * characters begin and end. The last test covers the scanner that names the region around an
 * offset and tells code from strings and comments.
 */
#include "lsp/positions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "front/utf8.h"
#include "lsp/documents.h"
#include "lsp/regions.h"

namespace {

// Sets the encoding for one test and puts utf-16 back after it.
struct Encoding {
    explicit Encoding(u32 e) { lsp_set_position_encoding(e); }
    // This sets utf-16 rather than the earlier value, so guards must not be nested: the inner one
    // would undo the outer one's choice.
    ~Encoding() { lsp_set_position_encoding(POSITION_UTF16); }
};

// Folds failure into the result: all bits set means there is no such position, a value no offset
// in these short texts can reach.
u64 offset_of(const std::string &text, u32 line, u32 character) {
    u64 at = ~u64(0);
    return lsp_position_offset(text.data(), text.size(), line, character, &at) ? at : ~u64(0);
}

const u64 kNone = ~u64(0);

}  // namespace

TEST(Utf8, CharAndCut) {
    struct Char {
        std::string bytes;
        u64 avail;
        u32 len;
    } chars[] = {
        {"\xE2\x82\xAC", 3, 3}, {"\xC0\x80", 2, 0},      {"\xED\xA0\x80", 3, 0}, {"\xF4\x90\x80\x80", 4, 0},
        {"\xE2\x82\xAC", 2, 0}, {"\xF4\x8F\xBF\xBF", 4, 4}, {"a", 1, 1},           {"a", 0, 0},
        {"\x80", 1, 0},         {"\xF5\x80\x80\x80", 4, 0}, {"\xE0\x9F\xBF", 3, 0}, {"\xC2\x80", 2, 2},
    };
    // A length of 0 means no well-formed character starts here: overlong forms, surrogates, values
    // above U+10FFFF, stray continuation bytes and characters cut short by the available count all
    // give it. The code point pointer may be null.
    for (const Char &c : chars) EXPECT_EQ(lsp_utf8_char(c.bytes.data(), c.avail, nullptr), c.len) << testing::PrintToString(c.bytes);
    u32 cp = 0;
    EXPECT_EQ(lsp_utf8_char("\xF0\x9F\x98\x80", 4, &cp), 4u);
    EXPECT_EQ(cp, 0x1F600u);

    struct Cut {
        std::string bytes;
        u64 at;
        u64 want;
    } cuts[] = {
        {"a\xE2\x82\xAC", 3, 1}, {"a\xE2\x82\xAC", 4, 4}, {"a\xC0", 2, 1},       {"ab", 0, 0},
        {"a\xE2", 2, 1},         {"\x80\x80\x80\x80\x80", 5, 5}, {"\xC3\xA9\xC3", 3, 2}, {"a\x80", 2, 2},
    };
    // A cut moves back only over a character left unfinished before it. Cutting a + € at 3 would
    // keep two of the three bytes of €, so the answer is 1; at 4 the character is whole and the
    // cut stays. Continuation bytes with no lead byte are left alone, as in the run of five.
    for (const Cut &c : cuts) EXPECT_EQ(lsp_utf8_cut(c.bytes.data(), c.at), c.want) << testing::PrintToString(c.bytes) << c.at;
}

TEST(Positions, UnitsUnderEachEncoding) {
    // An emoji, x, e acute, a stray 0xFF.
    const std::string text = "\xF0\x9F\x98\x80x\xC3\xA9\xFF";
    // For utf-16 the sum is 2 for the emoji and 1 each for x, é and the stray byte, making 5. For
    // utf-8 it is 4 + 1 + 2 + 1 = 8, and for utf-32 one each, 4.
    struct Case {
        u32 encoding;
        u64 units;
        const char *name;
    } cases[] = {{POSITION_UTF16, 5, "utf-16"}, {POSITION_UTF8, 8, "utf-8"}, {POSITION_UTF32, 4, "utf-32"}};
    for (const Case &c : cases) {
        Encoding e(c.encoding);
        EXPECT_EQ(lsp_units(text.data(), text.size()), c.units) << c.name;
        EXPECT_STREQ(lsp_position_encoding_name(), c.name);
    }
    // An unknown encoding number falls back to utf-16.
    Encoding e(7);
    EXPECT_STREQ(lsp_position_encoding_name(), "utf-16");
}

TEST(Positions, ClientPositionsToOffsets) {
    {
        Encoding e(POSITION_UTF16);
        const std::string emoji = "\xF0\x9F\x98\x80x";
        EXPECT_EQ(lsp_units(emoji.data(), emoji.size()), 3u);
        // Character 1 lies between the two utf-16 halves of the emoji. It rounds up to offset 4,
        // the same as character 2, so an offset does not land inside a character.
        EXPECT_EQ(offset_of(emoji, 0, 1), 4u);
        EXPECT_EQ(offset_of(emoji, 0, 2), 4u);
        EXPECT_EQ(offset_of(emoji, 0, 3), 5u);
        EXPECT_EQ(lsp_units_bytes(emoji.data(), emoji.size(), 1), 4u);
        EXPECT_EQ(lsp_units_bytes(emoji.data(), emoji.size(), 99), 5u);
    }
    {
        Encoding e(POSITION_UTF8);
        EXPECT_EQ(offset_of("\xF0\x9F\x98\x80x", 0, 2), 4u);
    }
    const std::string lines = "ab\ncd\r\nef\rgh\n";
    EXPECT_EQ(offset_of(lines, 1, 1), 4u);
    EXPECT_EQ(offset_of(lines, 2, 0), 7u);
    EXPECT_EQ(offset_of(lines, 3, 2), 12u);
    // Line 4 starts after the last line feed, at the text's end; there is no line 5.
    EXPECT_EQ(offset_of(lines, 4, 0), 13u);
    EXPECT_EQ(offset_of(lines, 5, 0), kNone);
    // A character past the line's end stops before its line end.
    EXPECT_EQ(offset_of(lines, 1, 99), 5u);
    EXPECT_EQ(offset_of("", 0, 3), 0u);
}

TEST(Positions, JsonPositionsOutsideTheRangeAreNone) {
    struct Case {
        const char *params;
        bool ok;
        u32 line, character;
    } cases[] = {
        {"{\"position\":{\"line\":3,\"character\":7}}", true, 3, 7},
        {"{\"position\":{\"line\":3.7,\"character\":0.2}}", true, 3, 0},
        {"{\"position\":{\"line\":2147483647,\"character\":0}}", true, 2147483647, 0},
        {"{\"position\":{\"line\":2147483648,\"character\":0}}", false, 0, 0},
        {"{\"position\":{\"line\":-1,\"character\":0}}", false, 0, 0},
        {"{\"position\":{\"line\":0,\"character\":1e300}}", false, 0, 0},
        {"{\"position\":{\"line\":0,\"character\":-1e400}}", false, 0, 0},
        {"{\"position\":{\"line\":\"1\",\"character\":0}}", false, 0, 0},
        {"{\"position\":{\"line\":1}}", false, 0, 0},
        {"{}", false, 0, 0},
    };
    // Fractions are dropped, so 3.7 becomes 3. Negative numbers, values above 2147483647, strings
    // and missing members are refused.
    for (const Case &c : cases) {
        JsonValue *v = json_parse(c.params, std::strlen(c.params));
        ASSERT_NE(v, nullptr) << c.params;
        u32 line = 0, character = 0;
        EXPECT_EQ(lsp_json_position(v, &line, &character), c.ok) << c.params;
        // The outputs are compared only on success; after a refusal this test asks nothing of
        // them.
        if (c.ok) {
            EXPECT_EQ(line, c.line) << c.params;
            EXPECT_EQ(character, c.character) << c.params;
        }
        json_delete(v);
    }
}

TEST(Positions, CompilerPositionsToClientColumns) {
    const std::string bom = "\xEF\xBB\xBFlet x\n\xF0\x9F\x98\x80y\r\nz";
    EXPECT_EQ(line_offset(bom.data(), bom.size(), 0, 0), 0u);
    EXPECT_EQ(line_offset(bom.data(), bom.size(), 0, 2), 9u);
    EXPECT_EQ(line_offset(bom.data(), bom.size(), 0, 4), bom.size());
    // Line 1, column 1 is the byte after the mark.
    EXPECT_EQ(lsp_client_col(bom.data(), bom.size(), 0, 1, 1), 0u);
    EXPECT_EQ(lsp_client_col(bom.data(), bom.size(), 0, 1, 5), 4u);
    EXPECT_EQ(lsp_client_col(bom.data(), bom.size(), 0, 0, 5), 0u);
    EXPECT_EQ(lsp_client_col_after(bom.data(), bom.size(), 0, 0, 5), 1u);
    struct Case {
        u32 encoding;
        u32 col_y, after_emoji, after_y;
    } cases[] = {{POSITION_UTF16, 2, 2, 4}, {POSITION_UTF8, 4, 4, 6}, {POSITION_UTF32, 1, 1, 3}};
    for (const Case &c : cases) {
        Encoding e(c.encoding);
        // Column 5 is the byte after the four-byte emoji, that is y. The column before it is the
        // emoji's width in the encoding's units: 2, 4 or 1.
        EXPECT_EQ(lsp_client_col(bom.data(), bom.size(), 0, 2, 5), c.col_y) << c.encoding;
        EXPECT_EQ(lsp_client_col_after(bom.data(), bom.size(), 0, 2, 1), c.after_emoji) << c.encoding;
        // At the carriage return that ends the line: one more than the column there.
        EXPECT_EQ(lsp_client_col_after(bom.data(), bom.size(), 0, 2, 6), c.after_y) << c.encoding;
        EXPECT_EQ(lsp_client_col(bom.data(), bom.size(), 0, 2, 6), c.after_y - 1) << c.encoding;
    }
    // At the text's end and at a byte that starts no character.
    const std::string bad = "a\xFF";
    EXPECT_EQ(lsp_client_col_after(bad.data(), bad.size(), 0, 1, 2), 2u);
    // Column 3 is the text's end, two units in; one more is added although no character is there.
    EXPECT_EQ(lsp_client_col_after(bad.data(), bad.size(), 0, 1, 3), 3u);
    const std::string empty;
    EXPECT_EQ(line_offset(empty.data(), 0, 0, 1), 0u);
    EXPECT_EQ(line_offset(empty.data(), 0, 0, 5), 0u);
}

// The line-start cache is keyed by the text's stamp: a new text of the same length in the same
// memory is read anew.
TEST(Positions, TheLineCacheFollowsTheStamp) {
    char text[] = "aa\nbb\ncc";
    u64 stamp = lsp_next_stamp();
    EXPECT_EQ(line_offset(text, 8, stamp, 2), 3u);
    EXPECT_EQ(line_offset(text, 8, stamp, 3), 6u);
    std::memcpy(text, "a\nbbbb\nc", 8);
    EXPECT_EQ(line_offset(text, 8, lsp_next_stamp(), 2), 2u);
    EXPECT_EQ(line_offset(text, 8, 0, 3), 7u);
}

TEST(Positions, LocationOfASpan) {
    Encoding e(POSITION_UTF16);
    const std::string text = "\xEF\xBB\xBF\xF0\x9F\x98\x80 name\nsecond name";
    FactLocation at{};
    // The offset counts from the start of the text, mark included, while the columns leave the
    // mark out. Offset 8 follows the emoji (2 units) and a space (1), so the name runs from 3 to
    // 7.
    location_of("/src/a.vesk", text.data(), text.size(), 0, 1, 8, 4, &at);
    EXPECT_STREQ(at.path, "/src/a.vesk");
    EXPECT_EQ(at.line, 0u);
    EXPECT_EQ(at.start_char, 3u);
    EXPECT_EQ(at.end_char, 7u);
    location_of("/src/a.vesk", text.data(), text.size(), 0, 2, 20, 4, &at);
    EXPECT_EQ(at.line, 1u);
    EXPECT_EQ(at.start_char, 7u);
    EXPECT_EQ(at.end_char, 11u);
    // A span past the text's end is cut there; a long path is cut at a character.
    location_of("/x", text.data(), text.size(), 0, 2, 22, 99, &at);
    EXPECT_EQ(at.end_char, 11u);
    // The path is 1024 bytes long. Keeping 1023 would split the two-byte é, so the whole character
    // is dropped and 1022 remain.
    std::string long_path(1022, 'p');
    long_path += "\xC3\xA9";
    location_of(long_path.c_str(), text.data(), text.size(), 0, 1, 3, 0, &at);
    EXPECT_EQ(std::strlen(at.path), 1022u);
}

TEST(Regions, MarkersAndTheCodeTest) {
    struct Region {
        const char *text;
        const char *at;  // where the offset is: the first occurrence of this text
        const char *want;
    } regions[] = {
        {"fn a() {}\n#view\nX {}\n", "X", "view"},
        {"#bytecode(arm64)\nX\n", "X", "bytecode(arm64)"},
        {"#bytecode(x64)  // the x64 body\nX\n", "X", "bytecode"},
        {"#view of mine\nX\n", "X", "code"},
        {"#view\n#style\nX\n", "X", "style"},
        {"#view\r\nX\n", "X", "view"},
        {"X #view\n", "X", "code"},
        {"#view\nX", "#view", "view"},
    };
    // A marker must start its line and may be followed by a comment but not by other words. The
    // nearest one above the offset wins, and an offset on the marker itself already belongs to its
    // region. Before the first marker the region is "code".
    for (const Region &r : regions) {
        u64 at = u64(std::strstr(r.text, r.at) - r.text);
        EXPECT_STREQ(region_at(r.text, std::strlen(r.text), at), r.want) << r.text;
    }
    struct Code {
        const char *text;
        const char *at;
        bool code;
    } codes[] = {
        {"let s = \"a{b}c\";", "a", false},   {"let s = \"a{b}c\";", "b", true},  {"let s = \"a{b}c\";", "c", false},
        {"let s = \"a{b}c\";", "\"", false},  {"let s = \"a{b}c\";", "\";", false}, {"let s = \"a{b}c\";", ";", true},
        {"x /* a /* b */ Y */ z", "Y", false}, {"x /* a /* b */ Y */ z", "z", true}, {"x // Y\nz", "Y", false},
        {"x // Y\nz", "z", true},              {"r\"\"\" Y \"\"\" z", "Y", false},  {"r\"\"\" Y \"\"\" z", "z", true},
        {"r\"\"\"a\nY\"\"\"", "Y", false}, {"xr\"\"\"a\nY", "Y", true},      {"\"a\\\"Y\" z", "Y", false},        {"\"a\\\"Y\" z", "z", true},
        {"fn f() { Y }", "Y", true},           {"\"open\nY", "Y", true},
        {"fn f() {}\n#localization\nY = \"x\"\n", "Y", false}, {"#resource\nY\n", "Y", false},
    };
    for (const Code &c : codes) {
        u64 at = u64(std::strstr(c.text, c.at) - c.text);
        EXPECT_EQ(lsp_offset_is_code(c.text, std::strlen(c.text), at), c.code) << c.text << " at " << c.at;
    }
}
