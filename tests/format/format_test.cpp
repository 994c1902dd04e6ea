/*
 * Runs the formatter over small in-memory texts and compares what comes back byte for byte. One
 * table pairs inputs with their formatted text and sends each result through a second time;
 * another pairs broken inputs with the position and message of the refusal. Two more tables
 * exercise the self-check: one spoils the output inside vesk_format through the global hook
 * vesk_fmt_test_mangle, the other hands chosen input and output pairs straight to
 * vesk_format_verify. Each table row becomes one parameterized test named after the row, and the
 * plain tests between them cover limits, buffer sizes and freeing.
 */
#include "format/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "format_check.h"

namespace {

// One row of the layout table. The name becomes part of a GoogleTest test name, so it may hold
// only letters, digits and underscores and must differ from the other names in the table.
struct Case {
    const char *name;
    std::string input;
    std::string output;
};

// Tokens this long keep their length apart from the token records.
const std::string kLongText(70000, 'x');
// With its two delimiters this comes to 65533 + 4 = 65537 bytes, one more than 2^16. Both long
// strings must stay above the tables that concatenate them: objects like these are initialized in
// the order of their definitions within one source file, so a table placed earlier would read
// strings not yet built.
const std::string kLongComment = "/*" + std::string(65533, 'y') + "*/";

// Input and the formatted text, byte for byte; every output must also format to itself.
const Case kCases[] = {
    {"empty", "", ""},
    {"bom_only", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    {"blank_lines_only", "\n\n  \t\n", ""},
    {"bom_then_code", "\xEF\xBB\xBFlet a=1;", "\xEF\xBB\xBFlet a = 1;\n"},
    {"bom_before_trailing_comment", "\xEF\xBB\xBF" "fn f()     // c\n", "\xEF\xBB\xBF" "fn f()     // c\n"},
    {"crlf_from_first_line",
     "fn f() {\r\nlet s = \"a\nb\";\n/* x\r\ny */\n}\n",
     "fn f() {\r\n    let s = \"a\nb\";\r\n    /* x\r\ny */\r\n}\r\n"},
    {"lf_when_first_line_has_no_cr", "a();\nb();\r\n", "a();\nb();\n"},
    // The blank first line goes; the output's first line feed, in the comment, asks for CRLF.
    {"line_ending_the_output_asks_for", "\n/* a\r\nb */\nc();\n", "/* a\r\nb */\r\nc();\r\n"},
    {"marker_then_code_gets_blank_line", "#code\nfn a() {}\n#view\ncomponent C {}\n",
     "#code\n\nfn a() {}\n#view\n\ncomponent C {}\n"},
    {"blank_line_before_marker_kept_once", "#code\nfn a() {}\n\n\n#view\ncomponent C {}\n\n\n",
     "#code\n\nfn a() {}\n\n#view\n\ncomponent C {}\n"},
    {"marker_line_loses_one_cr", "#code\r\na();\r\n", "#code\r\n\r\na();\r\n"},
    {"marker_line_loses_trailing_blanks", "#code \t\r\r\na();\n#style  \nb\n",
     "#code\r\n\r\na();\r\n#style\r\nb\r\n"},
    {"empty_code_region_adds_nothing", "#code\n\n   \n#style\na {}\n", "#code\n#style\na {}\n"},
    {"code_before_first_marker", "a();\n#code\nb();\n", "a();\n#code\n\nb();\n"},
    // The region's own scanner skips a byte-order mark at its start; the formatter reads it so.
    {"mark_opening_a_region_after_its_marker", "#code\n\xEF\xBB\xBF" "a( );\n", "#code\n\na();\n"},
    {"braces", "let a = S{};\nlet b = S{x};\nlet c = ${x};\nlet d = ${ x };\n",
     "let a = S {};\nlet b = S { x };\nlet c = ${x};\nlet d = ${ x };\n"},
    {"brace_closing_another_line", "f(){ a();\n}\n", "f() { a();\n}\n"},
    {"minus_and_bang", "let a = b-c;\nlet d = -e;\nf(-g);\nlet h = x! + !y;\nlet i = a  -  -b;\n",
     "let a = b - c;\nlet d = -e;\nf(-g);\nlet h = x! + !y;\nlet i = a - -b;\n"},
    {"prefix_operators", "let p = & x;\nlet q = * p;\nlet n = ~ m;\nlet o = ? t;\n",
     "let p = &x;\nlet q = *p;\nlet n = ~m;\nlet o = ?t;\n"},
    {"glob_import_star_keeps_input", "import* from m;\nimport *;\n",
     "import* from m;\nimport *;\n"},
    {"ranges", "let a = 1 .. 10;\nlet b = c[ .. 5];\nfor i in 0 ..= n {\n}\nlet d = ${x.. };\n",
     "let a = 1..10;\nlet b = c[..5];\nfor i in 0..=n {\n}\nlet d = ${x.. };\n"},
    {"lparen", "if(x) {\n}\nfoo (1);\nlet t = a.type (b);\nlet u = fn (x);\nwhile(true) {\n}\n",
     "if (x) {\n}\nfoo(1);\nlet t = a.type(b);\nlet u = fn(x);\nwhile (true) {\n}\n"},
    {"colons", "enum E:u8 { A }\nlet x:i32 = 1;\nlet y = c ? a:b;\n",
     "enum E : u8 { A }\nlet x: i32 = 1;\nlet y = c ? a: b;\n"},
    {"enum_colon_after_splice", "enum ${n}$m:u8 { A }\n", "enum ${n}$m : u8 { A }\n"},
    {"binary_operators", "a=b+c*d/e%f;\nx|>g;\ny+=1;\nz=a<b&&c>=d;\n",
     "a = b + c * d / e % f;\nx |> g;\ny += 1;\nz = a < b && c >= d;\n"},
    {"punctuation", "f( a , b ) ;\nx . y;\narr [ 1 ];\n@ attr\n",
     "f(a, b);\nx.y;\narr [1];\n@attr\n"},
    {"continuation_lines", "let x = a +\nb +\nc;\nlet y = 1;\n",
     "let x = a +\n    b +\n    c;\nlet y = 1;\n"},
    {"block_after_continuation", "fn f() {\nif a &&\nb {\nc();\n}\n}\n",
     "fn f() {\n    if a &&\n        b {\n        c();\n    }\n}\n"},
    {"arguments_over_lines", "fn f() {\nlet x = g(a,\nb);\nh();\n}\n",
     "fn f() {\n    let x = g(a,\n        b);\n    h();\n}\n"},
    {"closer_then_block_on_one_line", "foo(a,\nb) {\nbody();\n}\n",
     "foo(a,\n    b) {\n    body();\n}\n"},
    {"nested_blocks", "fn f() {\nwhile x {\nif y {\nz();\n}\n}\n}\n",
     "fn f() {\n    while x {\n        if y {\n            z();\n        }\n    }\n}\n"},
    {"attribute_lines", "@inline\nfn f() {\n}\n@link(\"m\")\nextern fn g();\n",
     "@inline\nfn f() {\n}\n@link(\"m\")\nextern fn g();\n"},
    {"not_an_attribute_line", "@a = 1\nb();\n", "@a = 1\n    b();\n"},
    // A line starting with '#' would be a region marker: such a line never goes to column 1.
    {"hash_never_starts_a_line", "fn main() {}\n #view\n\t#ff0000 {\na();\n}\n",
     "fn main() {}\n    #view\n    #ff0000 {\n    a();\n}\n"},
    {"hash_line_inside_a_block", "fn f() {\n #x\n}\n", "fn f() {\n    #x\n}\n"},
    {"comment_columns",
     "fn f() {\nx();  // one\n      // two\n  // above brace\n}\n",
     "fn f() {\n    x();  // one\n          // two\n    // above brace\n}\n"},
    {"trailing_comment_too_close", "fn f() {\nlet a=b; // c   \n}\n",
     "fn f() {\n    let a = b; // c\n}\n"},
    {"comment_before_code_takes_its_indent", "fn f() {\n// c\nx();\n}\n// end\n",
     "fn f() {\n    // c\n    x();\n}\n// end\n"},
    {"line_comment_of_slashes", "//   \n", "//\n"},
    {"block_comment_spacing_kept", "a(/*x*/b);\nc( /* y */ d);\n", "a(/*x*/b);\nc( /* y */ d);\n"},
    {"blank_lines", "fn f() {\n\n\nx();\n\n\n\ny();\n\n}\n", "fn f() {\n    x();\n\n    y();\n}\n"},
    {"interpolation_kept", "let s = \"a{ x+1 }b{y}\";\n", "let s = \"a{ x+1 }b{y}\";\n"},
    {"interpolation_over_lines", "let s = \"{f(\n  a)}\";\nb();\n", "let s = \"{f(\n  a)}\";\nb();\n"},
    {"plain_region_last", "#style\n.a { color: red; }   \n\n\n", "#style\n.a { color: red; }\n"},
    {"plain_region_only_blank", "#code\na();\n#style\n  \n\n", "#code\n\na();\n#style\n"},
    {"plain_region_keeps_strings",
     "#shader\nx = \"a   \nb\";  \t\n\n#test\ntest \"t\" {\n}\n",
     "#shader\nx = \"a   \nb\";\n\n#test\n\ntest \"t\" {\n}\n"},
    {"plain_region_without_last_line_feed", "#resource\n@windowed  ", "#resource\n@windowed\n"},
    {"plain_region_that_does_not_scan", "#style\n`a   \n\"b   \n", "#style\n`a\n\"b\n"},
    {"crlf_plain_region", "#code\r\na();\r\n#style\r\nb   \r\n\r\n\r\n",
     "#code\r\n\r\na();\r\n#style\r\nb\r\n"},
    {"long_string_then_code", "let s = \"" + kLongText + "\";a=b+c;\n",
     "let s = \"" + kLongText + "\"; a = b + c;\n"},
    {"comment_after_a_long_token_keeps_its_gap", "fn f() {\n" + kLongComment + "x(1 ,2);   // c\n}\n",
     "fn f() {\n    " + kLongComment + "x(1, 2);   // c\n}\n"},
    // The line's first token began lines above: the comment keeps its column of the input.
    {"comment_after_a_token_over_lines", "fn f() {\n/* a\n  b */ x();   // c\n}\n",
     "fn f() {\n    /* a\n  b */ x();   // c\n}\n"},
};

// Failures name the case instead of dumping its bytes.
template <typename T>
void print_name(const T &c, std::ostream *os) {
    *os << c.name;
}
// GoogleTest looks for a function called PrintTo by argument-dependent lookup, so the overload has
// to live in the same namespace as the row type. Each row type needs its own; print_name alone
// would not be found.
void PrintTo(const Case &c, std::ostream *os) { print_name(c, os); }

// Carries only the parameter type; there is no state to set up.
class FormatCase : public testing::TestWithParam<Case> {};

TEST_P(FormatCase, FormatsAndIsStable) {
    const Case &c = GetParam();
    FmtOutcome once = format_text(c.input);
    // Stops here when formatting fails, since the text would then be empty and the comparisons
    // below would only add noise.
    ASSERT_EQ(once.status, FMT_OK) << once.message;
    EXPECT_EQ(once.text, c.output);
    // The flag must agree with a plain byte comparison: the row "bom_only" expects false,
    // "blank_lines_only" expects true because its blank lines vanish.
    EXPECT_EQ(once.changed, c.input != c.output);
    // The second pass takes the text actually produced, not the expected one, so stability is
    // judged even when the comparison above has failed.
    FmtOutcome twice = format_text(once.text);
    ASSERT_EQ(twice.status, FMT_OK) << twice.message;
    EXPECT_EQ(twice.text, once.text);
    EXPECT_FALSE(twice.changed);
}

// Full names come out as Layout/FormatCase.FormatsAndIsStable/braces, which is the form to use in
// a test filter.
INSTANTIATE_TEST_SUITE_P(Layout, FormatCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // Replaces GoogleTest's default numeric suffix with the row's name,
                             // so adding a row in the middle does not rename the tests after it.
                             return std::string(info.param.name);
                         });

// One refused input with the position and the whole message expected for it. The message is
// compared in full, so rewording a diagnostic means changing its row here.
struct ErrorCase {
    const char *name;
    std::string input;
    // Both count from 1: a lone "}" is reported at 1, 1. The line is that of the whole file, not
    // of the region the error lies in.
    u32 line, col;
    std::string message;
};

// Gives n openers followed by n closers, so the deepest level is n and the opener of level k
// stands in column k. With 257 levels the refusal therefore points at column 257, the first
// bracket over the limit.
std::string nested_parens(u32 n) { return std::string(n, '(') + std::string(n, ')') + "\n"; }

// An unterminated string is reported at its opening quote, but one with an interpolation further
// on: in let a = "{b the position is column 12, just past the 11 characters, and in let a = "{b}c
// it is column 13, where the text after the interpolation begins. When several brackets stay open,
// the innermost is named: f(a, [b gives the '[' in column 6, not the '(' in column 2. The row with
// the long string counts 9 columns through the opening quote, 70000 of text and 6 more up to the
// ']', hence 70015.
const ErrorCase kErrors[] = {
    {"duplicate_marker", "#code\na();\n#code\n", 3, 1, "duplicate region marker"},
    {"marker_out_of_order", "#view\nx\n#code\n", 3, 1,
     "region out of order (must be: #code, #view, #style, #shader, #localization, #resource, "
     "#test, #bytecode(x64), #bytecode(arm64))"},
    {"unexpected_character", "let a = `;\n", 1, 9, "unexpected character '`'"},
    {"unexpected_utf8_character", "let \xC3\xA9 = 1;\n", 1, 5, "unexpected character '\xC3\xA9'"},
    {"unterminated_string", "let a = \"abc\n", 1, 9, "unterminated string"},
    {"unterminated_raw_string", "let a = r\"\"\"abc\n", 1, 9, "unterminated string"},
    {"unterminated_interpolation", "let a = \"{b", 1, 12, "unterminated string"},
    {"unterminated_after_interpolation", "let a = \"{b}c", 1, 13, "unterminated string"},
    {"unterminated_block_comment", "a();\n/* x\n", 2, 1,
     "unterminated block comment: the comment opened on this line never ends. Block comments "
     "nest, so a '/*' inside one opens another, which needs its own '*/'"},
    {"closer_without_opener", "f(a]\n", 1, 4, "unbalanced brackets: ']' closes nothing it can"},
    {"closer_on_empty_stack", "}\n", 1, 1, "unbalanced brackets: '}' closes nothing it can"},
    {"innermost_never_closed", "f(a, [b\n", 1, 6, "unbalanced brackets: '[' is never closed"},
    {"never_closed_in_later_region", "#code\na();\n#test\n  test \"t\" {\n", 4, 12,
     "unbalanced brackets: '{' is never closed"},
    {"unterminated_string_in_later_region", "a();\n#view\nb();\n#test\n\"open {x\n", 6, 1,
     "unterminated string"},
    {"unexpected_character_in_later_region", "a();\n#test\nf(`);\n", 3, 3, "unexpected character '`'"},
    {"nesting_too_deep", nested_parens(257), 1, 257, "brackets nest too deep: at most 256 levels"},
    // Columns count from after a byte-order mark, of the file or of a region after its marker.
    {"column_after_mark", "\xEF\xBB\xBF  f(a]\n", 1, 6, "unbalanced brackets: ']' closes nothing it can"},
    {"column_after_mark_of_region", "#code\n\xEF\xBB\xBF  f(]\n", 2, 5,
     "unbalanced brackets: ']' closes nothing it can"},
    {"position_after_string_over_lines", "let s = \"a\nbc\"; f(]\n", 2, 8,
     "unbalanced brackets: ']' closes nothing it can"},
    {"position_after_long_token", "let s = \"" + kLongText + "\"; f(]\n", 1, 70015,
     "unbalanced brackets: ']' closes nothing it can"},
};

void PrintTo(const ErrorCase &c, std::ostream *os) { print_name(c, os); }

class FormatError : public testing::TestWithParam<ErrorCase> {};

TEST_P(FormatError, ReportsAndWithholdsText) {
    const ErrorCase &c = GetParam();
    // Calls vesk_format directly because format_text turns a null text into an empty string, and
    // here the null itself is under test.
    FmtResult r;
    FmtStatus status = vesk_format("f.vesk", c.input.data(), c.input.size(), &r);
    // FMT_CANNOT says that the input is at fault; a spoiled output gives FMT_SELF_CHECK instead.
    EXPECT_EQ(status, FMT_CANNOT);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.col, c.col);
    EXPECT_EQ(std::string(r.message), c.message);
}

INSTANTIATE_TEST_SUITE_P(Errors, FormatError, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase> &info) {
                             return std::string(info.param.name);
                         });

// Partner of the row "nesting_too_deep": 256 levels pass and 257 are refused, so together they pin
// the limit from both sides.
TEST(Format, NestingAtTheLimitFormats) {
    FmtOutcome r = format_text(nested_parens(256));
    EXPECT_EQ(r.status, FMT_OK) << r.message;
}

// Nothing in the formatter recurses: long chains format like short ones.
TEST(Format, LongChainsFormat) {
    // The expected text is the input itself: the first '-' follows '=' and is a prefix, and so is
    // each one after it, so no blank may appear anywhere in the chain.
    std::string minus = "let x = " + std::string(100000, '-') + "1;\n";
    EXPECT_EQ(format_text(minus).text, minus);
    std::string lines;
    for (int i = 0; i < 20000; i++) lines += "a +\n";
    lines += "b;\n";
    FmtOutcome r = format_text(lines);
    ASSERT_EQ(r.status, FMT_OK);
    // The 17 characters are "a +" with its line feed (4), the indented second line (8) and the
    // start of the third (5). Reaching into the third line matters: if each continuation indented
    // further than the one before, that line would begin with eight blanks and the comparison
    // would fail.
    EXPECT_EQ(r.text.substr(0, 17), "a +\n    a +\n    a");  // continuations indent once
}

TEST(Format, TextNeedsNoTerminatingNul) {
    const char text[] = {'a', '(', ')', ';', '(', '('};  // the last two bytes lie outside
    FmtOutcome r = format_text(std::string(text, 4));
    ASSERT_EQ(r.status, FMT_OK);
    // The four bytes end without a line feed; the formatted text gains one.
    EXPECT_EQ(r.text, "a();\n");
}

TEST(Format, NullPathShowsAsStdin) {
    FmtResult r;
    const char text[] = "\"open";
    // The subtraction leaves out the literal's terminating NUL, so the formatter gets the five
    // bytes of "open with its quote and nothing after them.
    ASSERT_EQ(vesk_format(nullptr, text, sizeof text - 1, &r), FMT_CANNOT);
    EXPECT_STREQ(r.message, "unterminated string");
}

TEST(Format, ResultFreeClearsOnlyTheText) {
    FmtResult r;
    const char text[] = "a ;";
    ASSERT_EQ(vesk_format("f.vesk", text, 3, &r), FMT_OK);
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(r.text, nullptr);
    // The byte just past the counted length is a NUL, so callers may also treat the text as a C
    // string; len does not include it.
    EXPECT_EQ(r.text[r.len], '\0');
    vesk_fmt_result_free(&r);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.len, 0u);
    // The flag survives the free, so a caller may release the text first and still ask whether
    // anything changed.
    EXPECT_EQ(r.changed, 1);
    // A second free of the same result, and a free of null, must both do nothing: the first free
    // left text null.
    vesk_fmt_result_free(&r);
    vesk_fmt_result_free(nullptr);
}

// Spoils the output the way a formatter bug would: the first '2' becomes '3'.
void change_a_token(char *text, u64 *len) {
    // The search is bounded by the length and the length stays as it was. In "let b = 2;" on the
    // second line the '2' is token 9: five tokens on the first line, then let, b and = before it.
    char *two = static_cast<char *>(memchr(text, '2', *len));
    if (two) *two = '3';
}

// The name "b" takes in the blank after it: the same number of tokens, one longer at its end.
void grow_a_token_at_its_end(char *text, u64 *len) {
    // Writing the bound as i + 1 < *len keeps text[i + 1] inside the text and also holds for a
    // length of 0, where *len - 1 would wrap around.
    for (u64 i = 0; i + 1 < *len; i++) {
        if (text[i] == 'b' && text[i + 1] == ' ') {
            // "let b = 2" turns into "let bb= 2": still ten tokens, and the input's 'b' is a
            // prefix of the new name. Only a comparison that includes the token's length notices
            // it.
            text[i + 1] = 'b';
            return;
        }
    }
}

// Shortens the text by lowering the length alone. The first loop passes the closing line feeds,
// the second goes back to the line feed before the last line and keeps it. "let a = 1;" with its
// five tokens remains of two such lines.
void drop_the_last_line(char *text, u64 *len) {
    while (*len > 0 && text[*len - 1] == '\n') --*len;
    while (*len > 0 && text[*len - 1] != '\n') --*len;
}

// A way to spoil the output and the complaint it must draw. The reason is only the tail of the
// message; the test puts the fixed beginning in front.
struct MangleCase {
    const char *name;
    // Works in place on the text and its length. The functions used here keep the length or lower
    // it, and none writes past it.
    void (*mangle)(char *, u64 *);
    std::string input;
    std::string reason;
};

// In the last row the marker line "#style" survives and only its content goes. The count still
// drops to 1, because a region left blank is not counted, while the code before the first marker
// is.
const MangleCase kMangles[] = {
    {"token_changed", change_a_token, "let a = 1;\nlet b = 2;\n",
     "token 9 (line 2 of the input) differs"},
    {"token_grew_at_its_end", grow_a_token_at_its_end, "let a = 1;\nlet b = 2;\n",
     "token 7 (line 2 of the input) differs"},
    {"token_lost", drop_the_last_line, "let a = 1;\nlet b = 2;\n",
     "the output has 5 tokens, the input 10"},
    {"region_lost", drop_the_last_line, "a();\n#style\nb\n", "the output has 1 regions, the input 2"},
};

void PrintTo(const MangleCase &c, std::ostream *os) { print_name(c, os); }

// The parameterized tests register as Mangled/SelfCheck, so the plain TEST further down can use
// the suite name SelfCheck without mixing two fixture classes in one suite. Verify below does the
// same with its prefix Reasons.
class SelfCheck : public testing::TestWithParam<MangleCase> {};

TEST_P(SelfCheck, RefusesSpoiledOutput) {
    const MangleCase &c = GetParam();
    // The hook is a global read inside vesk_format, so while it is set every call in the process
    // is affected.
    vesk_fmt_test_mangle = c.mangle;
    FmtResult r;
    FmtStatus status = vesk_format("f.vesk", c.input.data(), c.input.size(), &r);
    // Cleared right after the call and before the checks, so that no later test formats with a
    // spoiled output.
    vesk_fmt_test_mangle = nullptr;
    EXPECT_EQ(status, FMT_SELF_CHECK);
    EXPECT_EQ(r.text, nullptr);
    // There is no place in the input to point at, so the line stays 0; the line of a differing
    // token appears only in the message.
    EXPECT_EQ(r.line, 0u);
    EXPECT_EQ(std::string(r.message),
              "formatter self-check failed (a formatter bug; nothing written): " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(Mangled, SelfCheck, testing::ValuesIn(kMangles),
                         [](const testing::TestParamInfo<MangleCase> &info) {
                             return std::string(info.param.name);
                         });

// Closing up a prefix '&' before another makes "&&": the check catches what the spacing
// rules cannot see.
TEST(SelfCheck, CatchesTokensGluedByTheSpacingRules) {
    // No hook is set: the formatter's own spacing triggers the check. The input has the tokens
    // let, p, =, &, &, x and ;, seven in all, and the two that join into "&&" leave six.
    FmtOutcome r = format_text("let p = & &x;\n");
    EXPECT_EQ(r.status, FMT_SELF_CHECK);
    EXPECT_EQ(r.message,
              "formatter self-check failed (a formatter bug; nothing written): the output has 6 "
              "tokens, the input 7");
}

// A pair handed to the check as it stands. The output is written by hand and need not be anything
// the formatter would produce, which allows mismatches no formatting run would give.
struct VerifyCase {
    const char *name;
    std::string input, output;
    std::string reason;  // empty: the check passes
};

const VerifyCase kVerify[] = {
    {"same", "a ( ) ;\n", "a();\n", ""},
    {"blank_regions_dropped", "a();\n#style\n  \n\n", "a();\n", ""},
    {"line_comment_trailing_blanks", "// a \t\r\n", "// a\n", ""},
    {"plain_trailing_whitespace", "#style\na  \n\n", "#style\na\n", ""},
    {"input_does_not_split", "#code\n#code\n", "a\n", "the input does not split into regions"},
    {"output_does_not_split", "a\n", "#nope\n", "the output does not split into regions"},
    {"region_count", "a;\n", "a;\n#style\nx\n", "the output has 2 regions, the input 1"},
    {"region_kind", "#view\na\n", "#style\na\n", "region 1 changed kind"},
    {"plain_text", "#style\na  \n", "#style\nb\n",
     "a region's text other than trailing whitespace differs"},
    {"plain_inner_space", "#style\na b\n", "#style\na  b\n",
     "a region's text other than trailing whitespace differs"},
    {"output_does_not_scan", "a;\n", "a`;\n", "the output does not scan"},
    {"token_count", "a;\n", "a;;\n", "the output has 3 tokens, the input 2"},
    {"token_text", "#test\n\nx(1);\ny(2);\n", "#test\nx(1);\ny(3);\n",
     "token 8 (line 4 of the input) differs"},
    {"token_grew_at_its_end", "a;\n", "ab;\n", "token 1 (line 1 of the input) differs"},
    {"token_in_a_later_region", "a;\n#test\nf(x);\n", "a;\n#test\nf(xy);\n",
     "token 3 (line 3 of the input) differs"},
    {"block_comment_text", "/* a  */\n", "/* a */\n", "token 1 (line 1 of the input) differs"},
    {"long_token_grew_at_its_end", "a;\nb = \"" + kLongText + "\";\n", "a;\nb = \"" + kLongText + "x\";\n",
     "token 5 (line 2 of the input) differs"},
    {"long_token_changed_in_its_last_byte", "b = \"" + kLongText + "\";\n", "b = \"" + kLongText.substr(1) + "y\";\n",
     "token 3 (line 1 of the input) differs"},
};

void PrintTo(const VerifyCase &c, std::ostream *os) { print_name(c, os); }

class Verify : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, GivesTheReason) {
    const VerifyCase &c = GetParam();
    // Large enough for the longest reason in the table, so no row is compared against a cut
    // message.
    char msg[160];
    bool ok = vesk_format_verify("f.vesk", c.input.data(), c.input.size(), c.output.data(),
                                 c.output.size(), msg, sizeof msg);
    EXPECT_EQ(ok, c.reason.empty());
    // Also covers the passing rows: the buffer starts uninitialized, so the check must write an
    // empty string into it on success.
    EXPECT_EQ(std::string(msg), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Reasons, Verify, testing::ValuesIn(kVerify),
                         [](const testing::TestParamInfo<VerifyCase> &info) {
                             return std::string(info.param.name);
                         });

// Eight bytes hold seven characters and the NUL, so "the output has 3 tokens, the input 2" is cut
// after "the out". The result is still false: a short buffer affects the message, not the verdict.
TEST(Verify, CutsTheReasonToTheBuffer) {
    char msg[8];
    EXPECT_FALSE(vesk_format_verify("f", "a;\n", 3, "a;;\n", 4, msg, sizeof msg));
    EXPECT_STREQ(msg, "the out");
}

}  // namespace
