#include "front/scanner.h"
#include "front/src_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One arena per test; every scanner of the test lives in it.
struct ScanFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // Tokens point into these; each is exactly as long as its text, so the sanitizer sees
    // any read past the end.
    std::vector<std::unique_ptr<char[]>> texts;
    ~ScanFixture() override { vesk_arena_destroy(arena); }

    Scanner *make(const std::string &text, bool keep_comments = false) {
        char *copy = texts.emplace_back(new char[text.size()]).get();
        std::memcpy(copy, text.data(), text.size());
        Scanner *s = vesk_scanner_create(arena, copy, text.size(), "t.vesk");
        EXPECT_NE(s, nullptr);
        vesk_scanner_keep_comments(s, keep_comments);
        return s;
    }
};

std::string escape(const char *p, u32 len) {
    std::string out;
    for (u32 i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// "NAME 'text' line:col"
std::string show(const Token &t) {
    return std::string(vesk_token_type_name(t.type)) + " '" + escape(t.text, t.len) + "' " +
           std::to_string(t.pos.line) + ":" + std::to_string(t.pos.col);
}

// Every token before EOF, joined by ", "; fails when EOF does not come within len + 2 tokens.
std::string lex_all(Scanner *s, bool with_eof = false) {
    std::string out;
    for (u64 n = 0; n <= s->len + 2; n++) {
        Token t = vesk_scanner_next(s);
        if (t.type == TOK_EOF && !with_eof) return out;
        if (!out.empty()) out += ", ";
        out += show(t);
        if (t.type == TOK_EOF) return out;
    }
    ADD_FAILURE() << "no EOF within len + 2 tokens";
    return out;
}

struct LexCase {
    const char *text;
    const char *tokens;
};

// Runs each case through a fresh scanner and compares the token listing.
void expect_cases(ScanFixture &f, const std::vector<LexCase> &cases, bool keep_comments = false) {
    for (const LexCase &c : cases) {
        Scanner *s = f.make(c.text, keep_comments);
        EXPECT_EQ(lex_all(s), c.tokens) << "text: " << escape(c.text, u32(std::strlen(c.text)));
    }
}

using Scan = ScanFixture;

TEST_F(Scan, TypeNames) {
    struct {
        u32 type;
        const char *name;
    } cases[] = {
        {TOK_INT_LIT, "INT_LIT"},   {TOK_STR_PART_END, "STR_PART_END"}, {TOK_KW_SLOT, "KW_SLOT"},
        {TOK_KW_ANY, "KW_ANY"},     {TOK_LPAREN, "LPAREN"},             {TOK_HASH, "HASH"},
        {TOK_GTGTEQ, "GTGTEQ"},     {TOK_EOF, "EOF"},                   {TOK_ERROR, "ERROR"},
        {TOK_COMMENT, "COMMENT"},   {122, "???"},                       {0xFFFFFFFFu, "???"},
    };
    for (const auto &c : cases) EXPECT_STREQ(vesk_token_type_name(c.type), c.name) << c.type;
    // Names are distinct: the token dump would be ambiguous otherwise.
    for (u32 a = 0; a < kTokenTypeCount; a++)
        for (u32 b = a + 1; b < kTokenTypeCount; b++)
            EXPECT_STRNE(vesk_token_type_name(a), vesk_token_type_name(b)) << a << " " << b;
}

TEST_F(Scan, KeywordsAndIdentifiers) {
    const char *text =
        "fn let var const if else while for in return break continue struct enum tagged union "
        "match component prop event fire view state import from as is pub extern defer errdefer "
        "thread emit readonly true false null or type comptime attr refactor yield i8 i16 i32 "
        "i64 u8 u16 u32 u64 f32 f64 bool void string color any int uint float byte";
    Scanner *s = make(text);
    std::string names;
    for (Token t = vesk_scanner_next(s); t.type != TOK_EOF; t = vesk_scanner_next(s))
        names += std::string(vesk_token_type_name(t.type)) + " ";
    EXPECT_EQ(names,
              "KW_FN KW_LET KW_VAR KW_CONST KW_IF KW_ELSE KW_WHILE KW_FOR KW_IN KW_RETURN "
              "KW_BREAK KW_CONTINUE KW_STRUCT KW_ENUM KW_TAGGED KW_UNION KW_MATCH KW_COMPONENT "
              "KW_PROP KW_EVENT KW_FIRE KW_VIEW KW_STATE KW_IMPORT KW_FROM KW_AS KW_IS KW_PUB "
              "KW_EXTERN KW_DEFER KW_ERRDEFER KW_THREAD KW_EMIT KW_READONLY KW_TRUE KW_FALSE "
              "KW_NULL KW_OR KW_TYPE KW_COMPTIME KW_ATTR KW_REFACTOR KW_YIELD KW_I8 KW_I16 "
              "KW_I32 KW_I64 KW_U8 KW_U16 KW_U32 KW_U64 KW_F32 KW_F64 KW_BOOL KW_VOID "
              "KW_STRING KW_COLOR KW_ANY KW_I64 KW_U64 KW_F64 KW_U8 ");

    expect_cases(*this, {
        {"slot", "IDENT 'slot' 1:1"},
        {"fnx", "IDENT 'fnx' 1:1"},
        {"Fn FN f", "IDENT 'Fn' 1:1, IDENT 'FN' 1:4, IDENT 'f' 1:7"},
        {"_ _x9 a_b2", "IDENT '_' 1:1, IDENT '_x9' 1:3, IDENT 'a_b2' 1:7"},
        {"i128 components", "IDENT 'i128' 1:1, IDENT 'components' 1:6"},
        {"r", "IDENT 'r' 1:1"},
        {"x\xC3\xA9y", "IDENT 'x' 1:1, ERROR '\\xC3' 1:2, ERROR '\\xA9' 1:3, IDENT 'y' 1:4"},
    });
}

// Words and runs of blanks of every length up to 20, ended by each kind of byte or by the end
// of the text, so that every length meets every position against the end of the buffer.
TEST_F(Scan, WordsAndBlanksOfEveryLength) {
    const char *enders[] = {"", " ", "(", "\n", "\xC3", "\x80", "@", "[", "`", "{", "/", ":"};
    const std::string word_bytes = "abcXYZ_09zAq";
    for (u32 blanks = 0; blanks <= 20; blanks++) {
        for (u32 len = 1; len <= 20; len++) {
            std::string word;
            for (u32 k = 0; k < len; k++) word += word_bytes[(k * 7 + len) % word_bytes.size()];
            if (word[0] >= '0' && word[0] <= '9') word[0] = 'w';
            for (const char *end : enders) {
                std::string text = std::string(blanks, ' ') + word + end;
                Scanner *s = make(text);
                Token t = vesk_scanner_next(s);
                EXPECT_EQ(show(t), "IDENT '" + word + "' 1:" + std::to_string(blanks + 1))
                    << escape(text.data(), u32(text.size()));
            }
        }
    }
    // A keyword is matched by all its bytes, the ninth of "component" included.
    expect_cases(*this, {
        {"component componenT componen components", "KW_COMPONENT 'component' 1:1, "
         "IDENT 'componenT' 1:11, IDENT 'componen' 1:21, IDENT 'components' 1:30"},
        {"readonlyx readonly", "IDENT 'readonlyx' 1:1, KW_READONLY 'readonly' 1:11"},
        {"continue", "KW_CONTINUE 'continue' 1:1"},
        {"in", "KW_IN 'in' 1:1"},
    });
}

TEST_F(Scan, Numbers) {
    expect_cases(*this, {
        {"0x_FF", "INT_LIT '0x_FF' 1:1"},
        {"0XaB_9 0x", "INT_LIT '0XaB_9' 1:1, INT_LIT '0x' 1:8"},
        {"0b1012", "INT_LIT '0b101' 1:1, INT_LIT '2' 1:6"},
        {"0B_1", "INT_LIT '0B_1' 1:1"},
        {"0o78", "INT_LIT '0o7' 1:1, INT_LIT '8' 1:4"},
        {"1_000.5e-3", "FLOAT_LIT '1_000.5e-3' 1:1"},
        {"1.5.5", "FLOAT_LIT '1.5' 1:1, DOT '.' 1:4, INT_LIT '5' 1:5"},
        {"1..5", "INT_LIT '1' 1:1, DOTDOT '..' 1:2, INT_LIT '5' 1:4"},
        {"1..=5", "INT_LIT '1' 1:1, DOTDOTEQ '..=' 1:2, INT_LIT '5' 1:5"},
        {"1.x", "INT_LIT '1' 1:1, DOT '.' 1:2, IDENT 'x' 1:3"},
        {"1.", "INT_LIT '1' 1:1, DOT '.' 1:2"},
        {"5e", "FLOAT_LIT '5e' 1:1"},
        {"5E+", "FLOAT_LIT '5E+' 1:1"},
        {"2e10", "FLOAT_LIT '2e10' 1:1"},
        {"2e1_0", "FLOAT_LIT '2e1' 1:1, IDENT '_0' 1:4"},
        {"1.5e+7x", "FLOAT_LIT '1.5e+7' 1:1, IDENT 'x' 1:7"},
        // No suffixes: the word after the digits is a token of its own.
        {"10u8", "INT_LIT '10' 1:1, KW_U8 'u8' 1:3"},
        {"10px", "INT_LIT '10' 1:1, IDENT 'px' 1:3"},
        {"0", "INT_LIT '0' 1:1"},
        {"007", "INT_LIT '007' 1:1"},
        {"0xFFe5", "INT_LIT '0xFFe5' 1:1"},
        {"0x1.5", "INT_LIT '0x1' 1:1, DOT '.' 1:4, INT_LIT '5' 1:5"},
        {"1_", "INT_LIT '1_' 1:1"},
        {"1._5", "INT_LIT '1' 1:1, DOT '.' 1:2, IDENT '_5' 1:3"},
        {"3.14_15", "FLOAT_LIT '3.14_15' 1:1"},
        {"9else", "FLOAT_LIT '9e' 1:1, IDENT 'lse' 1:3"},
    });
}

TEST_F(Scan, ColoursAndHash) {
    expect_cases(*this, {
        {"#fff", "COLOR_LIT '#fff' 1:1"},
        {"#ff8000aa", "COLOR_LIT '#ff8000aa' 1:1"},
        {"#0123456789abcdefABCDEF", "COLOR_LIT '#0123456789abcdefABCDEF' 1:1"},
        {"#zz", "HASH '#' 1:1, IDENT 'zz' 1:2"},
        // 'c' is a hexadecimal digit, so a colour starts here; the parser judges the digits.
        {"#code", "COLOR_LIT '#c' 1:1, IDENT 'ode' 1:3"},
        {"#", "HASH '#' 1:1"},
        {"# f", "HASH '#' 1:1, IDENT 'f' 1:3"},
    });
}

TEST_F(Scan, Punctuation) {
    // Longest match first, each operator alone and glued to its longer forms.
    expect_cases(*this, {
        {"( ) { } [ ] ; : , @ $ ? ~",
         "LPAREN '(' 1:1, RPAREN ')' 1:3, LBRACE '{' 1:5, RBRACE '}' 1:7, LBRACKET '[' 1:9, "
         "RBRACKET ']' 1:11, SEMICOLON ';' 1:13, COLON ':' 1:15, COMMA ',' 1:17, AT '@' 1:19, "
         "DOLLAR '$' 1:21, QUESTION '?' 1:23, TILDE '~' 1:25"},
        {". .. ..= ... ....",
         "DOT '.' 1:1, DOTDOT '..' 1:3, DOTDOTEQ '..=' 1:6, ELLIPSIS '...' 1:10, "
         "ELLIPSIS '...' 1:14, DOT '.' 1:17"},
        {"- -> -= -- =>", "MINUS '-' 1:1, ARROW '->' 1:3, MINUSEQ '-=' 1:6, MINUS '-' 1:9, "
                          "MINUS '-' 1:10, FAT_ARROW '=>' 1:12"},
        {"= == === ! != !==",
         "EQ '=' 1:1, EQEQ '==' 1:3, EQEQ '==' 1:6, EQ '=' 1:8, BANG '!' 1:10, "
         "BANGEQ '!=' 1:12, BANGEQ '!=' 1:15, EQ '=' 1:17"},
        {"+ += * *= / /= % %= ^ ^=",
         "PLUS '+' 1:1, PLUSEQ '+=' 1:3, STAR '*' 1:6, STAREQ '*=' 1:8, SLASH '/' 1:11, "
         "SLASHEQ '/=' 1:13, PERCENT '%' 1:16, PERCENTEQ '%=' 1:18, CARET '^' 1:21, "
         "CARETEQ '^=' 1:23"},
        {"& && &= &&= | || |= |> ||>",
         "AMP '&' 1:1, AMPAMP '&&' 1:3, AMPEQ '&=' 1:6, AMPAMP '&&' 1:9, EQ '=' 1:11, "
         "PIPE '|' 1:13, PIPEPIPE '||' 1:15, PIPEEQ '|=' 1:18, PIPEGT '|>' 1:21, "
         "PIPEPIPE '||' 1:24, GT '>' 1:26"},
        {"< <= << <<= <<<", "LT '<' 1:1, LTEQ '<=' 1:3, LTLT '<<' 1:6, LTLTEQ '<<=' 1:9, "
                            "LTLT '<<' 1:13, LT '<' 1:15"},
        {"> >= >> >>= >>>", "GT '>' 1:1, GTEQ '>=' 1:3, GTGT '>>' 1:6, GTGTEQ '>>=' 1:9, "
                            "GTGT '>>' 1:13, GT '>' 1:15"},
        // Operators cut at the end of the text.
        {"<<", "LTLT '<<' 1:1"},
        {"..", "DOTDOT '..' 1:1"},
        {"/", "SLASH '/' 1:1"},
    });
}

TEST_F(Scan, UnexpectedBytes) {
    // Only ' ', '\t', '\r' and '\n' are white space; every other stray byte is an ERROR of 1.
    expect_cases(*this, {
        {"a\fb", "IDENT 'a' 1:1, ERROR '\\x0C' 1:2, IDENT 'b' 1:3"},
        {"\x01\x7f`\\'", "ERROR '\\x01' 1:1, ERROR '\\x7F' 1:2, ERROR '`' 1:3, "
                         "ERROR '\\' 1:4, ERROR ''' 1:5"},
        {"\xC3", "ERROR '\\xC3' 1:1"},
        {"\xFF\xFE", "ERROR '\\xFF' 1:1, ERROR '\\xFE' 1:2"},
    });
    // A NUL byte is no end of text: outside a string it is unexpected, inside it is text.
    std::string nul("x\0y \"a\0b\"", 9);
    EXPECT_EQ(lex_all(make(nul)),
              "IDENT 'x' 1:1, ERROR '\\x00' 1:2, IDENT 'y' 1:3, STRING_LIT '\"a\\x00b\"' 1:5");
}

TEST_F(Scan, Strings) {
    expect_cases(*this, {
        {"\"\"", "STRING_LIT '\"\"' 1:1"},
        {"\"\" x", "STRING_LIT '\"\"' 1:1, IDENT 'x' 1:4"},
        {"\"a\\\"b\"", "STRING_LIT '\"a\\\"b\"' 1:1"},
        {"\"\\{x}\"", "STRING_LIT '\"\\{x}\"' 1:1"},  // an escaped brace opens nothing
        {"\"\\\\\" 1", "STRING_LIT '\"\\\\\"' 1:1, INT_LIT '1' 1:6"},
        {"\"\\u{1F600}x\"", "STRING_LIT '\"\\u{1F600}x\"' 1:1"},
        // \u{ takes at most 8 bytes after the '{': the 9th byte here is a real '{'.
        {"\"\\u{12345678{a}\"",
         "STR_PART_BEGIN '\"\\u{12345678{' 1:1, IDENT 'a' 1:14, STR_PART_END '\"' 1:16"},
        {"\"\\u{12\"", "STRING_LIT '\"\\u{12\"' 1:1"},  // stops before the quote
        {"\"\\u{}{a}\"", "STR_PART_BEGIN '\"\\u{}{' 1:1, IDENT 'a' 1:7, STR_PART_END '\"' 1:9"},
        {"\"a\nb\" c", "STRING_LIT '\"a\\nb\"' 1:1, IDENT 'c' 2:4"},
        {"\"\xC3\xA9\"", "STRING_LIT '\"\\xC3\\xA9\"' 1:1"},
        {"\"\"\"a\"b\"\"c\"\"\"", "STRING_LIT '\"\"\"a\"b\"\"c\"\"\"' 1:1"},
        {"\"\"\"\"\"\"", "STRING_LIT '\"\"\"\"\"\"' 1:1"},
        {"\"\"\"x\"\"\"\"", "STRING_LIT '\"\"\"x\"\"\"' 1:1, ERROR '\"' 1:8"},
        {"\"\"\"a\\\"\"\"\"", "STRING_LIT '\"\"\"a\\\"\"\"\"' 1:1"},
        {"r\"\"\"a\"b\"\"c\\{\"\"\"", "RAW_STRING_LIT 'r\"\"\"a\"b\"\"c\\{\"\"\"' 1:1"},
        {"r\"\"\"\n\"\"\" x", "RAW_STRING_LIT 'r\"\"\"\\n\"\"\"' 1:1, IDENT 'x' 2:5"},
        {"r\"a\"", "IDENT 'r' 1:1, STRING_LIT '\"a\"' 1:2"},
        {"r\"\"x", "IDENT 'r' 1:1, STRING_LIT '\"\"' 1:2, IDENT 'x' 1:4"},
        {"br\"\"\"x\"\"\"", "IDENT 'br' 1:1, STRING_LIT '\"\"\"x\"\"\"' 1:3"},
    });
}

TEST_F(Scan, ErrorTokens) {
    expect_cases(*this, {
        // Unterminated constructs run to the end of the text, then EOF.
        {"x \"abc\n def", "IDENT 'x' 1:1, ERROR '\"abc\\n def' 1:3"},
        {"\"ab\\", "ERROR '\"ab\\' 1:1"},
        {"\"\"\"ab\"\"", "ERROR '\"\"\"ab\"\"' 1:1"},
        {"r\"\"\"ab\"\"", "ERROR 'r\"\"\"ab\"\"' 1:1"},
        {"/* a /* b */ c", "ERROR '/*' 1:1"},
        {"x\n  /*/", "IDENT 'x' 1:1, ERROR '/*' 2:3"},
        {"\"", "ERROR '\"' 1:1"},
        {"\"\"\"", "ERROR '\"\"\"' 1:1"},
        // A continuation that runs off the end is an ERROR from after the '}', plain or triple.
        {"\"a{b}c", "STR_PART_BEGIN '\"a{' 1:1, IDENT 'b' 1:4, ERROR 'c' 1:6"},
        {"\"a{b}", "STR_PART_BEGIN '\"a{' 1:1, IDENT 'b' 1:4, ERROR '' 1:6"},
        {"\"\"\"a{b}c\"\"", "STR_PART_BEGIN '\"\"\"a{' 1:1, IDENT 'b' 1:6, ERROR 'c\"\"' 1:8"},
        // An unterminated string inside an interpolation.
        {"\"a{\"b", "STR_PART_BEGIN '\"a{' 1:1, ERROR '\"b' 1:4"},
    });
}

TEST_F(Scan, Interpolation) {
    expect_cases(*this, {
        {"\"a{b}c\"", "STR_PART_BEGIN '\"a{' 1:1, IDENT 'b' 1:4, STR_PART_END 'c\"' 1:6"},
        {"\"{}\"", "STR_PART_BEGIN '\"{' 1:1, STR_PART_END '\"' 1:4"},
        {"\"{a}-{b}\" x",
         "STR_PART_BEGIN '\"{' 1:1, IDENT 'a' 1:3, STR_PART_MID '-{' 1:5, IDENT 'b' 1:7, "
         "STR_PART_END '\"' 1:9, IDENT 'x' 1:11"},
        // Inner braces are LBRACE / RBRACE; only the balancing one resumes the string.
        {"\"{f({1}) }x\"}",
         "STR_PART_BEGIN '\"{' 1:1, IDENT 'f' 1:3, LPAREN '(' 1:4, LBRACE '{' 1:5, "
         "INT_LIT '1' 1:6, RBRACE '}' 1:7, RPAREN ')' 1:8, STR_PART_END 'x\"' 1:11, "
         "RBRACE '}' 1:13"},
        // A string inside an interpolation, with its own interpolation.
        {"\"a{\"b{c}\"}d\"",
         "STR_PART_BEGIN '\"a{' 1:1, STR_PART_BEGIN '\"b{' 1:4, IDENT 'c' 1:7, "
         "STR_PART_END '\"' 1:9, STR_PART_END 'd\"' 1:11"},
        // Triple-quoted: one or two quotes in a continuation belong to the text.
        {"\"\"\"x{1}\"y\"\"\"\"\"",
         "STR_PART_BEGIN '\"\"\"x{' 1:1, INT_LIT '1' 1:6, STR_PART_END '\"y\"\"\"' 1:8, "
         "STRING_LIT '\"\"' 1:13"},
        {"\"\"\"{a}\n{b}\"\"\"",
         "STR_PART_BEGIN '\"\"\"{' 1:1, IDENT 'a' 1:5, STR_PART_MID '\\n{' 1:7, IDENT 'b' 2:2, "
         "STR_PART_END '\"\"\"' 2:4"},
        // A plain string inside a triple-quoted interpolation ends at its own quote.
        {"\"\"\"{\"q\"}\"\"\"", "STR_PART_BEGIN '\"\"\"{' 1:1, STRING_LIT '\"q\"' 1:5, "
                                "STR_PART_END '\"\"\"' 1:9"},
        // Escapes in a continuation.
        {"\"{a}\\\"\\{\"", "STR_PART_BEGIN '\"{' 1:1, IDENT 'a' 1:3, STR_PART_END '\\\"\\{\"' 1:5"},
        // A raw string does not interpolate, even inside an interpolation.
        {"\"{r\"\"\"{\"\"\"}\"", "STR_PART_BEGIN '\"{' 1:1, RAW_STRING_LIT 'r\"\"\"{\"\"\"' 1:3, "
                                 "STR_PART_END '\"' 1:12"},
        // A stray '}' outside any interpolation.
        {"} \"{}\" }", "RBRACE '}' 1:1, STR_PART_BEGIN '\"{' 1:3, STR_PART_END '\"' 1:6, "
                       "RBRACE '}' 1:8"},
    });
}

TEST_F(Scan, InterpolationDepth) {
    Scanner *s = make("\"a{\"b{c}\"}\"");
    std::vector<u32> depths;
    for (Token t = vesk_scanner_next(s); t.type != TOK_EOF; t = vesk_scanner_next(s))
        depths.push_back(vesk_scanner_interp_depth(s));
    EXPECT_EQ(depths, (std::vector<u32>{1, 2, 2, 1, 0}));
    EXPECT_EQ(vesk_scanner_interp_depth(nullptr), 0u);

    // Sixteen nested interpolations are fine; the seventeenth opening is an ERROR through its
    // '{', and scanning goes on after it as code.
    for (int n : {16, 17}) {
        std::string text;
        for (int i = 0; i < n; i++) text += "\"x{";
        text += "1";
        for (int i = 0; i < n; i++) text += "}\"";
        s = make(text);
        Token t{};
        u32 max_depth = 0;
        std::vector<Token> toks;
        for (t = vesk_scanner_next(s); t.type != TOK_EOF; t = vesk_scanner_next(s)) {
            toks.push_back(t);
            max_depth = std::max(max_depth, vesk_scanner_interp_depth(s));
        }
        EXPECT_EQ(max_depth, 16u);
        if (n == 16) {
            ASSERT_EQ(toks.size(), 33u);
            for (int i = 0; i < 16; i++) EXPECT_EQ(toks[i].type, TOK_STR_PART_BEGIN);
            EXPECT_EQ(toks[16].type, TOK_INT_LIT);
            for (int i = 17; i < 33; i++) EXPECT_EQ(toks[i].type, TOK_STR_PART_END);
            EXPECT_EQ(vesk_scanner_interp_depth(s), 0u);
        } else {
            ASSERT_GT(toks.size(), 17u);
            EXPECT_EQ(show(toks[16]), "ERROR '\"x{' 1:49");
            EXPECT_EQ(show(toks[17]), "INT_LIT '1' 1:52");
            // The 17th never opened, so the first '}' resumes the 16th string.
            EXPECT_EQ(show(toks[18]), "STR_PART_END '\"' 1:54");
        }
    }
}

TEST_F(Scan, Comments) {
    // Skipped: nothing is left of them, and they nest.
    expect_cases(*this, {
        {"a // x\nb", "IDENT 'a' 1:1, IDENT 'b' 2:1"},
        {"a //", "IDENT 'a' 1:1"},
        {"a /* x /* y */ z */ b", "IDENT 'a' 1:1, IDENT 'b' 1:21"},
        {"/**/x", "IDENT 'x' 1:5"},
        {"/*/ */x", "IDENT 'x' 1:7"},
        {"/* \n */ /* */\n // \n x", "IDENT 'x' 4:2"},
        {"a/b", "IDENT 'a' 1:1, SLASH '/' 1:2, IDENT 'b' 1:3"},
        {"\"/* not */\" // \"no\"", "STRING_LIT '\"/* not */\"' 1:1"},
        {"/* \"*/\" */", "ERROR '\" */' 1:7"},  // strings mean nothing inside a comment
    });
    // Kept: COMMENT tokens, the line comment without its newline.
    expect_cases(*this, {
        {"a // x\r\nb", "IDENT 'a' 1:1, COMMENT '// x\\r' 1:3, IDENT 'b' 2:1"},
        {"//", "COMMENT '//' 1:1"},
        {"/* a /* b */ */x", "COMMENT '/* a /* b */ */' 1:1, IDENT 'x' 1:16"},
        {"/*\n*/ /**/", "COMMENT '/*\\n*/' 1:1, COMMENT '/**/' 2:4"},
        {"x /* /* */", "IDENT 'x' 1:1, ERROR '/*' 1:3"},
        {"a/=b", "IDENT 'a' 1:1, SLASHEQ '/=' 1:2, IDENT 'b' 1:4"},
    }, true);
}

TEST_F(Scan, Positions) {
    expect_cases(*this, {
        {"a\r\nb", "IDENT 'a' 1:1, IDENT 'b' 2:1"},
        {"\ta\t\tb", "IDENT 'a' 1:2, IDENT 'b' 1:5"},
        {"\xC3\xA9 x", "ERROR '\\xC3' 1:1, ERROR '\\xA9' 1:2, IDENT 'x' 1:4"},  // bytes, not chars
        {"\n\n  \n   x", "IDENT 'x' 4:4"},
        // Multi-line tokens move the position for the tokens after them.
        {"\"\"\"\nab\n\"\"\"x", "STRING_LIT '\"\"\"\\nab\\n\"\"\"' 1:1, IDENT 'x' 3:4"},
        // STR_PART_MID / END sit at the byte after the '}', here a newline.
        {"\"{a}\n\"", "STR_PART_BEGIN '\"{' 1:1, IDENT 'a' 1:3, STR_PART_END '\\n\"' 1:5"},
    });

    // An empty text, or one that is only a byte-order mark, gives EOF at 1:1.
    for (const char *text : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF   \n"}) {
        Scanner *s = make(text);
        Token t = vesk_scanner_next(s);
        EXPECT_EQ(t.type, TOK_EOF);
        EXPECT_EQ(t.len, 0u);
        EXPECT_EQ(t.text, s->text + s->len);
        EXPECT_STREQ(vesk_arena_pos_path(arena, t.pos), "t.vesk");
    }
    EXPECT_EQ(lex_all(make("\xEF\xBB\xBF"), true), "EOF '' 1:1");
    EXPECT_EQ(lex_all(make("\xEF\xBB\xBFx y"), true), "IDENT 'x' 1:1, IDENT 'y' 1:3, EOF '' 1:4");
    // A byte-order mark anywhere else is just three unexpected bytes.
    EXPECT_EQ(lex_all(make(" \xEF\xBB\xBF")),
              "ERROR '\\xEF' 1:2, ERROR '\\xBB' 1:3, ERROR '\\xBF' 1:4");

    // A region reader starts counting at its first line; the column is left alone.
    Scanner *s = make("a\n b");
    vesk_scanner_set_line(s, 40);
    EXPECT_EQ(lex_all(s, true), "IDENT 'a' 40:1, IDENT 'b' 41:2, EOF '' 41:3");
    vesk_scanner_set_line(nullptr, 3);

    // A null text is an empty one.
    s = vesk_scanner_create(arena, nullptr, 10, nullptr);
    ASSERT_NE(s, nullptr);
    Token t = vesk_scanner_next(s);
    EXPECT_EQ(t.type, TOK_EOF);
    EXPECT_EQ(t.pos.path_id, 0u);
    EXPECT_EQ(vesk_scanner_create(nullptr, "x", 1, "p"), nullptr);
}

TEST_F(Scan, Origins) {
    // Offsets 0 and 20 map to lines 10 and 12 of another file.
    std::string text = "aaaaaaaaaaaaaaaaaa b c  /* never";
    ASSERT_EQ(text.substr(19, 1), "b");
    ASSERT_EQ(text.substr(21, 1), "c");
    ScannerOrigin origins[] = {{0, vesk_src_pos(arena, "user.vesk", 10, 5)}, {20, vesk_src_pos(arena, "user.vesk", 12, 7)}};
    Scanner *s = make(text);
    vesk_scanner_set_origins(s, origins, 2);
    EXPECT_EQ(s->origin_count, 2u);
    std::vector<Token> toks;
    for (int i = 0; i < 5; i++) toks.push_back(vesk_scanner_next(s));
    const char *want[] = {
        "IDENT 'aaaaaaaaaaaaaaaaaa' 10:5",
        "IDENT 'b' 10:5",  // offset 19
        "IDENT 'c' 12:7",  // offset 21
        "ERROR '/*' 12:7", // the unterminated comment at offset 24
        "EOF '' 12:7",
    };
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(show(toks[i]), want[i]);
        EXPECT_STREQ(vesk_arena_pos_path(arena, toks[i].pos), "user.vesk");
    }

    // Before the first entry the first entry is taken; many entries exercise the search.
    std::vector<ScannerOrigin> many;
    for (u32 k = 0; k < 50; k++) many.push_back({5 + 2 * k, vesk_src_pos(arena, "m", 100 + k, k)});
    std::string spaced;
    for (int k = 0; k < 110; k++) spaced += "x ";
    s = make(spaced);
    vesk_scanner_set_origins(s, many.data(), u32(many.size()));
    for (u32 off = 0; off < spaced.size(); off += 2) {
        Token t = vesk_scanner_next(s);
        ASSERT_EQ(t.text - s->text, off);
        u32 k = off < 5 ? 0 : std::min<u32>((off - 5) / 2, 49);
        EXPECT_EQ(t.pos.line, 100 + k) << off;
        EXPECT_EQ(t.pos.col, k) << off;
    }

    // A count of 0 (or no entries) removes the map.
    vesk_scanner_set_origins(s, many.data(), 0);
    EXPECT_EQ(s->origins, nullptr);
    EXPECT_EQ(show(vesk_scanner_next(s)), "EOF '' 1:221");
    vesk_scanner_set_origins(s, nullptr, 3);
    EXPECT_EQ(s->origins, nullptr);
    vesk_scanner_set_origins(nullptr, origins, 2);
}

TEST_F(Scan, PeekAndUnget) {
    Scanner *s = make("a b c d");
    Token a = vesk_scanner_next(s);
    Token b = vesk_scanner_peek(s);
    EXPECT_EQ(show(vesk_scanner_peek(s)), "IDENT 'b' 1:3");  // peeking twice scans once
    EXPECT_EQ(show(b), "IDENT 'b' 1:3");
    vesk_scanner_unget(s, a);
    EXPECT_EQ(show(vesk_scanner_peek(s)), "IDENT 'a' 1:1");
    EXPECT_EQ(show(vesk_scanner_next(s)), "IDENT 'a' 1:1");
    EXPECT_EQ(show(vesk_scanner_next(s)), "IDENT 'b' 1:3");
    EXPECT_EQ(show(vesk_scanner_next(s)), "IDENT 'c' 1:5");

    // Unget without a peek.
    Token c = {TOK_IDENT, vesk_src_pos(arena, "t.vesk", 1, 5), s->text + 4, 1};
    vesk_scanner_unget(s, c);
    EXPECT_EQ(lex_all(s, true), "IDENT 'c' 1:5, IDENT 'd' 1:7, EOF '' 1:8");

    // After EOF every call gives EOF again, through peek too.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vesk_scanner_peek(s).type, TOK_EOF);
        EXPECT_EQ(vesk_scanner_next(s).type, TOK_EOF);
    }
}

// ---- hostile input ----

struct LineCol {
    u32 line, col;
};

// Positions recomputed independently: 1-based, bytes, starting after a byte-order mark.
std::vector<LineCol> positions_of(const std::string &text) {
    std::vector<LineCol> pos(text.size() + 1);
    u32 line = 1, col = 1;
    size_t start = (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    for (size_t i = start; i <= text.size(); i++) {
        pos[i] = {line, col};
        if (i < text.size() && text[i] == '\n') {
            line++;
            col = 1;
        } else {
            col++;
        }
    }
    return pos;
}

// Scans to EOF checking what every caller relies on: the loop ends within len + 2 tokens,
// tokens come in text order inside the buffer, each sits at the position of its first byte,
// the interpolation depth stays within 16, and EOF repeats. With comments kept, nothing but
// white space lies between tokens.
void expect_well_behaved(ScanFixture &f, const std::string &text, bool keep_comments) {
    Scanner *s = f.make(text, keep_comments);
    std::vector<LineCol> pos = positions_of(text);
    u64 end_of_prev = s->offset, count = 0;
    bool tail_consumed = false;  // an unterminated block comment swallowed the rest
    for (;;) {
        Token t = vesk_scanner_next(s);
        ASSERT_LE(++count, text.size() + 2) << "the scanner does not get to EOF";
        u64 off = u64(t.text - s->text);
        ASSERT_LE(off + t.len, text.size());
        ASSERT_GE(off, end_of_prev) << "tokens out of order at token " << count;
        ASSERT_LE(vesk_scanner_interp_depth(s), 16u);
        EXPECT_EQ(t.pos.line, pos[off].line) << "token " << count << " at " << off;
        EXPECT_EQ(t.pos.col, pos[off].col) << "token " << count << " at " << off;
        u64 gap_end = off;
        if (t.type == TOK_STR_PART_MID || t.type == TOK_STR_PART_END) {
            // The '}' that closes an interpolation belongs to no token.
            ASSERT_EQ(text[off - 1], '}');
            gap_end = off - 1;
        } else if (t.type == TOK_ERROR && off > end_of_prev && text[off - 1] == '}') {
            gap_end = off - 1;  // a continuation that runs off the end
        }
        if (keep_comments && !tail_consumed) {
            for (u64 i = end_of_prev; i < gap_end; i++)
                ASSERT_TRUE(std::strchr(" \t\r\n", text[i]) && text[i] != 0)
                    << "byte " << i << " lost between tokens";
        }
        if (t.type == TOK_ERROR && t.len == 2 && std::memcmp(t.text, "/*", 2) == 0) {
            tail_consumed = true;
        }
        if (t.type == TOK_EOF) {
            EXPECT_EQ(off, text.size());
            break;
        }
        ASSERT_LT(t.type, kTokenTypeCount);
        end_of_prev = off + t.len;
    }
    for (int i = 0; i < 2; i++) EXPECT_EQ(vesk_scanner_next(s).type, TOK_EOF);
}

TEST_F(Scan, HostileInputEndsInEof) {
    std::vector<std::string> texts = {
        std::string(1000, '\0'),
        std::string(100001, '{'),
        std::string(100001, '}'),
        std::string(100001, '"'),
        std::string(100000, '"'),
        std::string(99999, '"'),
        std::string(100001, '/'),
        std::string(100001, '*'),
        std::string(100001, '\\'),
        std::string(100001, '#'),
        std::string(100001, '.'),
        std::string(100001, '\n'),
        "\"\xC3(\xFF\xFE\xF0\x28\x8C\xBC",
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xEF\xBB\xBF",
        "\"abc",
        "\"abc\\",
        "\"\"\"abc\"\"",
        "r\"\"\"abc\"\"",
        "r\"\"\"",
        "r\"\"",
        "/* /* */",
        "\"{",
        "\"{}",
        "\"\"\"{}\"",
        "\"\\u{",
        "\"\\u{1234",
        "0x",
        "1e+",
    };
    {
        std::string s;
        for (int i = 0; i < 100000; i++) s += "/*";
        for (int i = 0; i < 100000; i++) s += "*/";
        texts.push_back(s);
        texts.push_back(s.substr(0, s.size() - 2));
        texts.push_back(s.substr(0, 200000));
    }
    {
        std::string s;
        for (int i = 0; i < 100000; i++) s += "\"{";
        texts.push_back(s);
        for (int i = 0; i < 100000; i++) s += "}\"";
        texts.push_back(s);
        std::string t;
        for (int i = 0; i < 100000; i++) t += "\"\"\"{";
        texts.push_back(t);
        std::string m = "\"";
        for (int i = 0; i < 100000; i++) m += "{a}";
        texts.push_back(m);
    }
    for (const std::string &t : texts) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(escape(t.data(), u32(std::min<size_t>(t.size(), 24))) + " len " +
                         std::to_string(t.size()) + (keep ? " kept" : ""));
            expect_well_behaved(*this, t, keep);
        }
    }
}

TEST_F(Scan, RandomBytesEndInEof) {
    // Bytes drawn from the ones the scanner treats specially, and from all 256.
    const std::string special = std::string("\"{}/*\\r#0x1.e_+-\n \tu\xC3\xFF") + '\0' +
                                "abc=<>|&!";
    std::mt19937 rng(20240601);
    for (int round = 0; round < 400; round++) {
        size_t len = rng() % 300;
        std::string text(len, ' ');
        bool any_byte = round % 2;
        for (char &c : text)
            c = any_byte ? char(rng() & 0xFF) : special[rng() % special.size()];
        if (round % 7 == 0) text = "\xEF\xBB\xBF" + text;
        SCOPED_TRACE("round " + std::to_string(round));
        expect_well_behaved(*this, text, round % 3 == 0);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
