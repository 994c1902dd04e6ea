/*
 * Renders diagnostics in plain, human and JSON form and compares the bytes written with exact
 * expected text. Most tests send the output to a scratch file through capture and read it back,
 * while the last one redirects the process's own stderr. The fixture registers its sources with a
 * source manager, and the sinks it builds point there, which is how a path and line in a Diag
 * become a source excerpt. A sink also carries the error count from one call to the next, so the
 * cap tests keep one sink for a whole sequence. The JSON string tests feed the writer both valid
 * and broken UTF-8 and parse results back with a strict parser.
 */
#include "front/diag.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "front/json_check.h"
#include "front/srcmgr.h"
#include "scratch.h"

using strict_json::json_parse;
using strict_json::JsonValue;

// Everything written to a FILE* by fn, read back.
template <typename Fn>
static std::string capture(Fn fn) {
    ScratchFile tmp;
    // The marker text makes the caller's comparison fail with a readable reason, and fn is not run
    // with a null FILE.
    if (!tmp.f) return "<no scratch file>";
    fn(tmp.f);
    return tmp.contents();
}

static std::string json_of(const std::string &bytes) {
    // The size is passed along, so bytes after an embedded zero are written too.
    return capture([&](FILE *f) { vesk_json_write_stringn(f, bytes.data(), bytes.size()); });
}

// One registered file ("src/m.vesk") with a tab on line 3 and a CRLF line 4, and a second
// file registered without a path to serve as the fallback.
class DiagRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = vesk_arena_create(0);
        sm = vesk_srcmgr_create(arena);
        // Registration order fixes the indices: this file is 0 and the pathless one is 1, which is
        // the number the tests pass as fallback. A file added later by a test gets 2. The size
        // leaves out the literal's terminating zero.
        vesk_srcmgr_add(sm, "src/m.vesk", kText, sizeof kText - 1);
        vesk_srcmgr_add(sm, nullptr, kGen, sizeof kGen - 1);
    }
    // The source manager was created on this arena and has no separate teardown, so sinks that
    // point to it must not be used after this.
    void TearDown() override { vesk_arena_destroy(arena); }

    std::string render(const Diag &d, DiagSink *sink) {
        return capture([&](FILE *f) { vesk_diag_render_to(f, &d, sink); });
    }
    // Fields not set here stay zero, so max_errors is 0, which means no cap. A fallback of -1
    // means no fallback file.
    DiagSink sink(i32 mode, u8 colour = 0, i32 fallback = -1) {
        DiagSink s = {};
        s.srcmgr = sm;
        s.fallback_file = fallback;
        s.mode = mode;
        s.colour = colour;
        return s;
    }

    static constexpr char kText[] = "first\n\tsecond\nab\tcd three\nfour\r\n";
    static constexpr char kGen[] = "generated one\ngenerated two";
    Arena *arena = nullptr;
    SrcMgr *sm = nullptr;
};

// The fallback file is used just for a diagnostic without a path: "other.vesk" shows no source
// line although fallback 1 is set. When the fallback does supply the line, the header still
// carries no position, as in "error: e | generated two".
TEST_F(DiagRenderTest, PlainMode) {
    struct Case {
        const char *name;
        Diag diag;
        i32 fallback;
        const char *want;
    } cases[] = {
        {"line and source", {DIAG_ERROR, {0, 3, 5}, "bad thing", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:3:5: error: bad thing | ab\tcd three\n"},
        {"no path, no line", {DIAG_ERROR, {0, 0, 0}, "out of memory", nullptr, nullptr}, -1,
         "error: out of memory\n"},
        {"carriage return dropped", {DIAG_WARNING, {0, 4, 1}, "w", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:4:1: warning: w | four\n"},
        {"note", {DIAG_NOTE, {0, 1, 1}, "n", "hints are not shown", "src/m.vesk"}, -1,
         "src/m.vesk:1:1: note: n | first\n"},
        {"unknown severity", {7, {0, 1, 2}, "odd", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:1:2: ???: odd | first\n"},
        {"negative severity", {-1, {0, 0, 0}, "odd", nullptr, nullptr}, -1, "???: odd\n"},
        {"unregistered path", {DIAG_ERROR, {0, 1, 1}, "e", nullptr, "other.vesk"}, 1,
         "other.vesk:1:1: error: e\n"},
        {"line beyond the file", {DIAG_ERROR, {0, 6, 1}, "e", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:6:1: error: e\n"},
        {"empty last line", {DIAG_ERROR, {0, 5, 1}, "e", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:5:1: error: e | \n"},
        {"line 0 with a path", {DIAG_ERROR, {0, 0, 0}, "e", nullptr, "src/m.vesk"}, -1,
         "src/m.vesk:0:0: error: e\n"},
        {"no path uses the fallback", {DIAG_ERROR, {0, 2, 3}, "e", nullptr, nullptr}, 1,
         "error: e | generated two\n"},
        {"no path, no fallback", {DIAG_ERROR, {0, 2, 3}, "e", nullptr, nullptr}, -1, "error: e\n"},
        {"fallback out of range", {DIAG_ERROR, {0, 1, 1}, "e", nullptr, nullptr}, 9, "error: e\n"},
    };
    for (const Case &c : cases) {
        DiagSink s = sink(0, 0, c.fallback);
        EXPECT_EQ(render(c.diag, &s), c.want) << c.name;
    }
    // Modes other than 0, 1 and 2 render plain.
    Diag d = {DIAG_ERROR, {0, 3, 5}, "bad thing", nullptr, "src/m.vesk"};
    DiagSink odd = sink(9);
    EXPECT_EQ(render(d, &odd), "src/m.vesk:3:5: error: bad thing | ab\tcd three\n");
    // No sink: plain and without a source line.
    EXPECT_EQ(render(d, nullptr), "src/m.vesk:3:5: error: bad thing\n");
    // A sink without a source manager shows no line either.
    DiagSink bare = {};
    // Zero would be a valid file index, so "no fallback" has to be set by hand after the zero
    // initialisation.
    bare.fallback_file = -1;
    EXPECT_EQ(render(d, &bare), "src/m.vesk:3:5: error: bad thing\n");
}

// The padding before the caret repeats a tab of the source line as a tab, so the two rows line up
// whatever the tab width. For column 5 of "ab\tcd three" it is two spaces, a tab and a space.
// Column 0 is drawn like column 1, and column 7 of "four" still gets its six spaces although the
// line has ended.
TEST_F(DiagRenderTest, HumanMode) {
    struct Case {
        const char *name;
        Diag diag;
        const char *want;
    } cases[] = {
        {"caret under column 5, tab kept",
         {DIAG_ERROR, {0, 3, 5}, "bad thing", nullptr, "src/m.vesk"},
         "src/m.vesk:3:5: error: bad thing\n"
         "    3 | ab\tcd three\n"
         "      |   \t ^\n"},
        {"column 1", {DIAG_WARNING, {0, 2, 1}, "w", nullptr, "src/m.vesk"},
         "src/m.vesk:2:1: warning: w\n"
         "    2 | \tsecond\n"
         "      | ^\n"},
        {"column 0 still draws a caret", {DIAG_NOTE, {0, 1, 0}, "n", nullptr, "src/m.vesk"},
         "src/m.vesk:1:0: note: n\n"
         "    1 | first\n"
         "      | ^\n"},
        {"column past the line end", {DIAG_ERROR, {0, 4, 7}, "e", nullptr, "src/m.vesk"},
         "src/m.vesk:4:7: error: e\n"
         "    4 | four\n"
         "      |       ^\n"},
        {"hint under the caret", {DIAG_ERROR, {0, 1, 3}, "e", "try this", "src/m.vesk"},
         "src/m.vesk:1:3: error: e\n"
         "    1 | first\n"
         "      |   ^\n"
         "      = try this\n"},
        {"hint without a source line", {DIAG_ERROR, {0, 0, 0}, "e", "try that", nullptr},
         "error: e\n"
         "      = try that\n"},
        {"unregistered file", {DIAG_ERROR, {0, 1, 1}, "e", nullptr, "x.vesk"},
         "x.vesk:1:1: error: e\n"},
    };
    for (const Case &c : cases) {
        DiagSink s = sink(1);
        EXPECT_EQ(render(c.diag, &s), c.want) << c.name;
    }
    // Line numbers wider than four columns push the bar right.
    std::string text;
    for (int i = 0; i < 12345; i++) text += "x\n";
    u32 big = vesk_srcmgr_add(sm, "big.vesk", text.data(), text.size());
    // SetUp has already taken indices 0 and 1.
    ASSERT_EQ(big, 2u);
    DiagSink s = sink(1);
    EXPECT_EQ(render({DIAG_ERROR, {0, 12345, 2}, "e", nullptr, "big.vesk"}, &s),
              "big.vesk:12345:2: error: e\n 12345 | x\n      |  ^\n");
}

// A long line shows kDiagExcerptMax bytes of itself around the column, cut where a UTF-8
// sequence begins, with "..." for each end left out; the caret stays under the column.
TEST_F(DiagRenderTest, LongLinesAreCutAroundTheColumn) {
    // The offsets in the cases below are worked out for a width of 160, so a changed constant
    // should stop the test here rather than as a set of puzzling mismatches.
    ASSERT_EQ(kDiagExcerptMax, 160u);
    std::string digits;
    // Each digit is its offset modulo 10, so an excerpt that starts a byte too early or too late
    // differs from the expected one.
    for (int i = 0; i < 1000; i++) digits += char('0' + i % 10);
    std::string wide;  // two-byte sequences: the cut must not split one
    for (int i = 0; i < 300; i++) wide += "\xc3\xa9";
    std::string exact(160, 'x');
    std::string text = digits + "\n" + wide + "\n" + exact + "\n";
    ASSERT_EQ(vesk_srcmgr_add(sm, "long.vesk", text.data(), text.size()), 2u);
    // Column 501 is offset 500; the excerpt starts 40 bytes before it, at 460, and the caret
    // follows 3 dots and 40 bytes. Near the end the start is held at 1000 - 160 = 840, which puts
    // offset 999 at 159. In the UTF-8 line column 302 is offset 301, and a window from 261 to 421
    // would split a two-byte sequence at both ends, so 262 to 420 is shown: 158 bytes, with the
    // caret 301 - 262 = 39 after the dots.
    struct Case {
        const char *name;
        u32 line, col;
        std::string shown;  // after " | "
        u32 caret;          // columns before the caret in human mode
    } cases[] = {
        {"column within", 1, 501, "..." + digits.substr(460, 160) + "...", 3 + 40},
        {"column near the start", 1, 10, digits.substr(0, 160) + "...", 9},
        {"column near the end", 1, 1000, "..." + digits.substr(840), 3 + 159},
        {"UTF-8 kept whole", 2, 302, "..." + wide.substr(262, 158) + "...", 3 + 39},
        {"a line of the width, whole", 3, 100, exact, 99},
    };
    for (const Case &c : cases) {
        Diag d{DIAG_ERROR, {0, c.line, c.col}, "e", nullptr, "long.vesk"};
        DiagSink plain = sink(0), human = sink(1);
        std::string head = "long.vesk:" + std::to_string(c.line) + ":" + std::to_string(c.col) + ": error: e";
        EXPECT_EQ(render(d, &plain), head + " | " + c.shown + "\n") << c.name;
        // Four blanks before the number are enough because the line numbers used here have one
        // digit.
        EXPECT_EQ(render(d, &human), head + "\n    " + std::to_string(c.line) + " | " + c.shown + "\n      | " +
                                         std::string(c.caret, ' ') + "^\n")
            << c.name;
    }
}

// The escapes are compared byte for byte, so their order matters. Bold opens before the path, the
// severity adds its own colour, and the reset that ends the message comes after its newline. The
// gutter is cyan (36), and the green (32) span covers the caret's padding as well as the caret. A
// severity without a colour goes from bold straight to its label.
TEST_F(DiagRenderTest, HumanModeWithColour) {
    struct Case {
        const char *name;
        Diag diag;
        const char *want;
    } cases[] = {
        {"error with line and hint", {DIAG_ERROR, {0, 3, 5}, "bad thing", "hint", "src/m.vesk"},
         "\033[1msrc/m.vesk:3:5: \033[31merror: \033[0m\033[1mbad thing\n\033[0m"
         "\033[36m    3 | \033[0mab\tcd three\n"
         "\033[36m      | \033[0m\033[32m  \t ^\033[0m\n"
         "\033[36m      = \033[0mhint\n"},
        {"note without a path",
         {DIAG_NOTE, {0, 0, 0}, "n", nullptr, nullptr},
         "\033[1m\033[36mnote: \033[0m\033[1mn\n\033[0m"},
        {"warning", {DIAG_WARNING, {0, 1, 1}, "w", nullptr, "x.vesk"},
         "\033[1mx.vesk:1:1: \033[33mwarning: \033[0m\033[1mw\n\033[0m"},
        {"unknown severity has no colour", {3, {0, 0, 0}, "q", nullptr, nullptr},
         "\033[1m???: \033[0m\033[1mq\n\033[0m"},
    };
    for (const Case &c : cases) {
        DiagSink s = sink(1, 1);
        EXPECT_EQ(render(c.diag, &s), c.want) << c.name;
    }
}

// The first error over the cap is replaced by the notice, and later ones print nothing. With a cap
// of 1 and severities 2, 2, 1, 2, 0, the output is an error, the notice, the warning, nothing,
// then the note, and the count ends at 3.
TEST_F(DiagRenderTest, ErrorCap) {
    struct Case {
        const char *name;
        i32 mode;
        u32 max;
        std::vector<i32> severities;
        const char *want;
        u32 count;
    } cases[] = {
        {"two of three, then the notice", 0, 2, {2, 2, 2},
         "error: m\nerror: m\n... further errors suppressed (--max-errors 2)\n", 3},
        {"a fourth prints nothing", 0, 2, {2, 2, 2, 2},
         "error: m\nerror: m\n... further errors suppressed (--max-errors 2)\n", 4},
        {"warnings and notes after the cap still print", 0, 1, {2, 2, 1, 2, 0},
         "error: m\n... further errors suppressed (--max-errors 1)\nwarning: m\nnote: m\n", 3},
        {"no cap", 0, 0, {2, 2, 2}, "error: m\nerror: m\nerror: m\n", 3},
        {"only errors count", 0, 1, {1, 0, 7, 2}, "warning: m\nnote: m\n???: m\nerror: m\n", 1},
        {"JSON prints no notice", 2, 1, {2, 2, 2},
         "{\"file\":\"\",\"line\":0,\"col\":0,\"severity\":\"error\",\"message\":\"m\","
         "\"hint\":\"\"}\n",
         3},
        {"human mode notice", 1, 1, {2, 2},
         "error: m\n... further errors suppressed (--max-errors 1)\n", 2},
    };
    for (const Case &c : cases) {
        // One sink serves the whole sequence because the count builds up in it; a new one for each
        // case starts again from zero.
        DiagSink s = sink(c.mode);
        s.max_errors = c.max;
        std::string out = capture([&](FILE *f) {
            for (i32 sev : c.severities) {
                Diag d = {sev, {0, 0, 0}, "m", nullptr, nullptr};
                vesk_diag_render_fn_to(f, &d, &s);
            }
        });
        EXPECT_EQ(out, c.want) << c.name;
        // Suppressed errors are counted too: four errors under a cap of 2 leave 4 here.
        EXPECT_EQ(s.error_count, c.count) << c.name;
    }
    // Without a sink nothing is counted and the diagnostic renders plain.
    Diag d = {DIAG_ERROR, {0, 0, 0}, "m", nullptr, nullptr};
    EXPECT_EQ(capture([&](FILE *f) { vesk_diag_render_fn_to(f, &d, nullptr); }), "error: m\n");
}

// A missing path or hint is written as an empty string, so a record has the same six members
// whatever the diagnostic holds.
TEST_F(DiagRenderTest, JsonLines) {
    struct Case {
        const char *name;
        Diag diag;
        const char *want;
    } cases[] = {
        {"full record", {DIAG_WARNING, {0, 3, 5}, "say \"hi\"", "a\tb", "src/m.vesk"},
         "{\"file\":\"src/m.vesk\",\"line\":3,\"col\":5,\"severity\":\"warning\","
         "\"message\":\"say \\\"hi\\\"\",\"hint\":\"a\\tb\"}\n"},
        {"no hint ends with an empty string", {DIAG_ERROR, {0, 1, 2}, "m", nullptr, "a\\b.vesk"},
         "{\"file\":\"a\\\\b.vesk\",\"line\":1,\"col\":2,\"severity\":\"error\","
         "\"message\":\"m\",\"hint\":\"\"}\n"},
        {"unknown severity", {-4, {0, 0, 0}, "m", nullptr, nullptr},
         "{\"file\":\"\",\"line\":0,\"col\":0,\"severity\":\"???\",\"message\":\"m\","
         "\"hint\":\"\"}\n"},
    };
    for (const Case &c : cases) {
        DiagSink s = sink(2, 1);  // colour is ignored outside human mode
        std::string out = render(c.diag, &s);
        EXPECT_EQ(out, c.want) << c.name;
        ASSERT_FALSE(out.empty());
        JsonValue v;
        // The last byte is the newline that ends the record; it is cut off so that the object
        // alone is parsed.
        ASSERT_TRUE(json_parse(out.substr(0, out.size() - 1), &v)) << c.name;
        ASSERT_EQ(v.kind, JsonValue::OBJECT);
        // Vectors compare element by element, so the order of the members is checked along with
        // their names.
        EXPECT_EQ(v.keys, (std::vector<std::string>{"file", "line", "col", "severity", "message",
                                                  "hint"}));
        // Reading the values back shows that the escapes decode to the original text, which the
        // byte comparison above does not prove by itself.
        EXPECT_EQ(v.get("message")->text, c.diag.message) << c.name;
        EXPECT_EQ(v.get("hint")->text, c.diag.hint ? c.diag.hint : "") << c.name;
        EXPECT_EQ(v.get("file")->text, c.diag.path ? c.diag.path : "") << c.name;
    }
}

TEST(JsonString, Escapes) {
    struct Case {
        // A std::string built with an explicit length can hold a zero byte, where a plain literal
        // would end at it.
        std::string in;
        const char *want;
    } cases[] = {
        {"", "\"\""},
        {"\"q\\", "\"\\\"q\\\\\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {std::string("\x01\x1f\x7f\b\f", 5), "\"\\u0001\\u001f\\u007f\\u0008\\u000c\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"/ ~", "\"/ ~\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},                 // é copied
        {"\xC3", "\"\\ufffd\""},                      // lone lead at the end
        {"\xFF", "\"\\ufffd\""},                      // never a lead byte
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},           // overlong lead
        {"\xC1\xBF", "\"\\ufffd\\ufffd\""},
        {"\x80", "\"\\ufffd\""},                      // stray continuation
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},         // €
        {"\xE0\xA0\x80", "\"\xE0\xA0\x80\""},         // lowest 3-byte
        {"\xE0\x9F\xBF", "\"\\ufffd\\ufffd\\ufffd\""}, // overlong 3-byte
        {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},         // below the surrogates
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // surrogate
        {"\xEF\xBF\xBF", "\"\xEF\xBF\xBF\""},
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},            // cut off
        {"\xE2\x82z", "\"\\ufffd\\ufffdz\""},          // wrong byte inside
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji
        {"\xF0\x8F\xBF\xBF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // overlong 4-byte
        {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
        {"\xF5\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xF1\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},  // a lead restarts the scan
        {"q\"\x01\xFF", "\"q\\\"\\u0001\\ufffd\""},
    };
    for (const Case &c : cases) EXPECT_EQ(json_of(c.in), c.want) << testing::PrintToString(c.in);

    // A null pointer, with or without a length, is written as an empty JSON string.
    EXPECT_EQ(capture([](FILE *f) { vesk_json_write_stringn(f, nullptr, 0); }), "\"\"");
    EXPECT_EQ(capture([](FILE *f) { vesk_json_write_string(f, nullptr); }), "\"\"");
    EXPECT_EQ(capture([](FILE *f) { vesk_json_write_string(f, "a\"b"); }), "\"a\\\"b\"");
}

// A sequence cut off at the very end of a text is replaced without a look past its end: each
// text sits in a heap block of exactly its length, which AddressSanitizer guards.
TEST(JsonString, CutSequenceAtTheEndReadsNothingPast) {
    struct Case {
        std::string in;
        const char *want;
    } cases[] = {
        {"\xC3", "\"\\ufffd\""},
        {"a\xE2\x82", "\"a\\ufffd\\ufffd\""},
        {"\xE0\xA0", "\"\\ufffd\\ufffd\""},
        {"\xED\x9F", "\"\\ufffd\\ufffd\""},
        {"\xF0\x9F\x98", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xF4\x8F\xBF", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xF1", "\"\\ufffd\""},
    };
    for (const Case &c : cases) {
        // The string's own buffer would not do: it has a terminating zero after the text, so a
        // read one byte too far would stay inside the block and go unnoticed.
        std::unique_ptr<char[]> exact(new char[c.in.size()]);
        std::memcpy(exact.get(), c.in.data(), c.in.size());
        std::string got = capture([&](FILE *f) { vesk_json_write_stringn(f, exact.get(), c.in.size()); });
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
    }
}

// Every byte string, however broken, comes out as a strict JSON string.
TEST(JsonString, AnyBytesGiveStrictJson) {
    std::vector<std::string> inputs;
    // Each byte value is tried alone, as a lead followed by three continuation bytes, and as the
    // third byte of a four-byte sequence.
    for (int b = 0; b < 256; b++) {
        inputs.push_back(std::string(1, char(b)));
        inputs.push_back(std::string(1, char(b)) + "\x80\x80\x80");
        inputs.push_back("\xF0\x90" + std::string(1, char(b)) + "\x80");
    }
    // The two extra continuation bytes complete three- and four-byte sequences, so the narrower
    // second-byte ranges after E0, ED, F0 and F4 are met on both sides of their limits. After a
    // two-byte lead they are strays.
    for (int lead = 0xC0; lead < 0x100; lead++)  // every lead with every second byte
        for (int next = 0x80; next < 0xC0; next++)
            inputs.push_back(std::string{char(lead), char(next), '\x80', '\x80'});
    u64 state = 0x9E3779B97F4A7C15ull;
    for (int n = 0; n < 2000; n++) {
        std::string s;
        int len = int(state % 24);
        for (int k = 0; k < len; k++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            s.push_back(char(state >> 56));
        }
        inputs.push_back(s);
    }
    // One line per input: the writer never lets a raw newline through.
    std::string all = capture([&](FILE *f) {
        for (const std::string &in : inputs) {
            vesk_json_write_stringn(f, in.data(), in.size());
            fputc('\n', f);
        }
    });
    std::istringstream lines(all);
    // Goes through the inputs in the order they were written, so each line read belongs to the
    // input at hand; a missing line stops the test.
    for (const std::string &in : inputs) {
        std::string out;
        ASSERT_TRUE(std::getline(lines, out));
        JsonValue v;
        ASSERT_TRUE(json_parse(out, &v)) << testing::PrintToString(in) << " -> " << out;
        ASSERT_EQ(v.kind, JsonValue::STRING);
        // Without a replacement the text comes back byte for byte.
        if (v.text.find("\xEF\xBF\xBD") == std::string::npos) {
            // Text with U+FFFD in it is left out because different bad bytes all decode to that
            // one character, so the input cannot be recovered.
            EXPECT_EQ(v.text, in);
        }
    }
    JsonValue v;
    // Holds sequences of two, three and four bytes besides a quote, a backslash, a tab and a
    // control byte. The comparison in the loop is conditional; this one is not, so a full round
    // trip is checked in any case.
    std::string valid = "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \"\\\t\x01";
    ASSERT_TRUE(json_parse(json_of(valid), &v));
    EXPECT_EQ(v.text, valid);
}

// The public functions write to the process's standard error.
TEST(DiagRender, WritesToStandardError) {
    ScratchFile scratch;
    FILE *tmp = scratch.f;
    ASSERT_NE(tmp, nullptr);
    // Text still buffered from earlier has to go out before the descriptor changes, or it would
    // end up in the scratch file.
    fflush(stderr);
    int saved = dup(fileno(stderr));
    ASSERT_GE(saved, 0);
    // Only the descriptor underneath is swapped; the stderr stream object stays the same, so code
    // that writes to it needs no change. From here to the restore there is no ASSERT, since its
    // early return would leave stderr redirected.
    ASSERT_GE(dup2(fileno(tmp), fileno(stderr)), 0);
    DiagSink sink = {};
    sink.fallback_file = -1;
    sink.max_errors = 1;
    Diag d = {DIAG_ERROR, {0, 2, 3}, "m", nullptr, "f.vesk"};
    // This call has no sink and counts nothing. Of the two counted calls after it, the first
    // prints and the second goes over the cap of 1 and gives the notice, which leaves error_count
    // at 2.
    vesk_diag_render(&d, nullptr);
    vesk_diag_render_fn(&d, &sink);
    vesk_diag_render_fn(&d, &sink);
    // Must come before the descriptor is put back, or buffered output would go to the real stderr
    // and be missing from the scratch file.
    fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::string out = scratch.contents();
    EXPECT_EQ(out, "f.vesk:2:3: error: m\nf.vesk:2:3: error: m\n"
                   "... further errors suppressed (--max-errors 1)\n");
    EXPECT_EQ(sink.error_count, 2u);
}
