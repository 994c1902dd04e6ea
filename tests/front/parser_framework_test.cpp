/*
 * Calls the parser's shared helpers directly on short source strings and checks both the parser
 * state they leave and the diagnostics they deliver. The fixture puts a new scanner and parser
 * state over a text, and a callback turns each diagnostic into one line in a list. Tests compare
 * whole lines, so a changed position, wording or hint fails them. Starting another text resets the
 * parser's error state but keeps the lines collected so far, so tests that count messages per text
 * clear the list first.
 */
#include "front/parser.h"
#include "front/src_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::vector<std::string> lines;  // "line:col message [hint]"
};

// The user pointer must be the Seen given to parser_init. A hint is appended only when there is
// one, so comparing the whole line also shows that none came along.
void collect(const Diag *d, void *user) {
    std::string s = std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message;
    if (d->hint) s += std::string(" [") + d->hint + "]";
    static_cast<Seen *>(user)->lines.push_back(s);
}

struct ParserFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // The scanner reads the text through a bare pointer. Adding at the end of a deque leaves its
    // elements in place, so even a short string stored inside its own object keeps its address.
    std::deque<std::string> texts;
    Seen seen;
    Parser p{};
    ~ParserFixture() override { vesk_arena_destroy(arena); }

    // May be called again within a test. The first token is already current on return, so skip(1)
    // leaves the second one in p.tok.
    void start(const std::string &text) {
        const std::string &kept = texts.emplace_back(text);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "t.vesk");
        parser_init(&p, arena, s, collect, &seen);
    }
    void skip(int n) {
        for (int i = 0; i < n; i++) advance(&p);
    }
};

TEST_F(ParserFixture, AdvanceTracksTheEndOfThePreviousToken) {
    start("ab \"x\ny\" cd");
    EXPECT_EQ(p.prev_end.line, 0u);  // nothing before the first token
    advance(&p);
    EXPECT_EQ(p.prev_end.line, 1u);
    // Ends are exclusive: "ab" covers columns 1 and 2, so its end is column 3.
    EXPECT_EQ(p.prev_end.col, 3u);
    EXPECT_EQ(p.prev_end_text, texts.back().data() + 2);
    if (p.tok.type == TOK_STRING_LIT) {
        EXPECT_EQ(p.cur_str_runs_on, 1);
        advance(&p);
        // The string's line break moved the end to the next line.
        EXPECT_EQ(p.prev_end.line, 2u);
        EXPECT_EQ(p.prev_end.col, 3u);
        EXPECT_EQ(p.prev_str_runs_on, 1);
        EXPECT_EQ(p.cur_str_runs_on, 0);
    }
}

TEST_F(ParserFixture, ExpectSpecialCases) {
    struct Case {
        const char *text;
        int skip;
        u32 type;
        const char *want;
    } cases[] = {
        // A single '=' where ')' or ';' should stand.
        {"a = b)", 1, TOK_RPAREN, "1:3 '=' assigns; to compare, write '=='"},
        {"a = b;", 1, TOK_SEMICOLON, "1:3 '=' assigns; to compare, write '=='"},
        // A missing ';' is reported just after the previous token, not at the next line.
        {"let x = 1\nlet y", 4, TOK_SEMICOLON, "1:10 expected ';'"},
        // The end of the file with braces open points at the innermost one.
        {"{ {\n  {  ", 3, TOK_RBRACE, "2:3 '{' is never closed: expected '}' before the end of the file"},
        // Otherwise the caller's message at the current token.
        {"a b", 1, TOK_RPAREN, "1:3 expected ')'"},
    };
    for (const Case &c : cases) {
        seen.lines.clear();
        start(c.text);
        skip(c.skip);
        // The '=' and open-brace cases replace the message given here; the missing ';' keeps it
        // and moves only the position.
        expect(&p, c.type, c.type == TOK_RBRACE ? "expected '}'" : c.type == TOK_RPAREN ? "expected ')'" : "expected ';'");
        ASSERT_EQ(seen.lines.size(), 1u) << c.text;
        EXPECT_EQ(seen.lines[0], c.want) << c.text;
        EXPECT_TRUE(p.stop && p.failed && p.reported);
    }
}

TEST_F(ParserFixture, ExpectSkipsTheOffendingTokenAndConsumesAMatch) {
    start("( x y");
    expect(&p, TOK_LPAREN, "expected '('");
    EXPECT_EQ(p.tok.type, TOK_IDENT);
    EXPECT_TRUE(seen.lines.empty());
    // x is not ')', yet the failed call consumes it and leaves y current, so a caller still moves
    // forward after an error.
    expect(&p, TOK_RPAREN, "expected ')'");
    EXPECT_EQ(std::string(p.tok.text, p.tok.len), "y");
    start("");
    expect(&p, TOK_RPAREN, "expected ')'");
    EXPECT_EQ(p.tok.type, TOK_EOF);
}

// The depth goes on counting past 64, but at depth 65 the message about the innermost open brace
// is not used. The braces fill columns 1 to 65, so the end of the file stands at column 66.
TEST_F(ParserFixture, MoreThan64OpenBracesGetTheCallersMessage) {
    start(std::string(65, '{'));
    skip(65);
    EXPECT_EQ(p.brace_depth, 65u);
    expect(&p, TOK_RBRACE, "expected '}'");
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "1:66 expected '}'");
}

TEST_F(ParserFixture, ErrorDescribesTheScannersBadToken) {
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"/*", "unterminated block comment: '/*' has no closing '*/'"},
        {"/* abc", "unterminated block comment: '/*' has no closing '*/'"},
        {"\"\"\"", "unterminated string: '\"\"\"' has no closing '\"\"\"'"},
        {"r\"\"\"abc", "unterminated string: '\"\"\"' has no closing '\"\"\"'"},
        {"\"abc", "unterminated string literal: no closing '\"' before the end of the file"},
        {"`", "unexpected character"},
        {"", "invalid token"},
        {"r\"x", "invalid token"},
    };
    start("x");
    for (const Case &c : cases) {
        seen.lines.clear();
        // One parser state serves all the cases, so the flags are cleared by hand; with reported
        // still set the next error would be dropped.
        p.reported = p.stop = p.failed = 0;
        // The bad token is built by hand. error() picks its wording from the token's text instead
        // of the caller's message, and 3:4 shows that it takes the token's position.
        p.tok.type = TOK_ERROR;
        p.tok.text = c.text;
        p.tok.len = u32(std::strlen(c.text));
        p.tok.pos = vesk_src_pos(arena, "t.vesk", 3, 4);
        error(&p, "caller's message");
        ASSERT_EQ(seen.lines.size(), 1u);
        EXPECT_EQ(seen.lines[0], std::string("3:4 ") + c.want) << c.text;
    }
}

TEST_F(ParserFixture, ErrorKindsFollowTheDeliveryRules) {
    start("a b c d");
    soft_error(&p, "soft one");
    soft_error_at(&p, vesk_src_pos(arena, "t.vesk", 9, 9), "soft two");
    EXPECT_TRUE(p.failed);
    EXPECT_FALSE(p.stop);
    // Both soft errors were delivered and set failed but not stop. The first blocking error is
    // delivered too and silences what follows, so three of the six calls reach the list.
    error(&p, "first blocking");
    soft_error(&p, "soft after");
    error(&p, "second blocking");
    keyword_error(&p, "keyword after");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1:1 soft one", "9:9 soft two", "1:1 first blocking"}));
    EXPECT_TRUE(p.stop);
}

TEST_F(ParserFixture, KeywordNameIsDeliveredOnceAndSilencesTheRest) {
    start("match x match");
    const char *name = nullptr;
    u32 len = 0;
    take_decl_name(&p, &name, &len, "function");
    EXPECT_EQ(std::string(name, len), "match");  // the keyword stands as the name
    EXPECT_TRUE(p.failed && p.reported);
    EXPECT_FALSE(p.stop);
    EXPECT_EQ(std::string(p.tok.text, p.tok.len), "x");
    // The first call takes x and the second meets `match` again, whose message is withheld because
    // one was already reported.
    expect_decl_name(&p, "variable");
    expect_decl_name(&p, "variable");
    soft_error(&p, "silent");
    error(&p, "silent too");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1:1 `match` is a keyword: it can't name a function"}));
}

TEST_F(ParserFixture, NonIdentifierNameIsBlockingAndSkipped) {
    start("42 y");
    expect_decl_name(&p, "tagged union");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1:1 expected tagged union name"}));
    EXPECT_EQ(std::string(p.tok.text, p.tok.len), "y");
    start("");
    expect_decl_name(&p, "field");
    EXPECT_EQ(p.tok.type, TOK_EOF);
}

TEST_F(ParserFixture, IntegerLiterals) {
    struct Case {
        const char *text;
        u64 value;
        bool overflow;
    } cases[] = {
        {"0", 0, false},
        {"0x", 0, false},  // too short for a prefix: decimal, and 'x' ends it
        {"1_000", 1000, false},
        {"0b102", 2, false},
        {"0B11", 3, false},
        {"0xFF_ff", 0xffff, false},
        {"0o17", 15, false},
        {"019", 19, false},
        {"12abc", 12, false},
        {"18446744073709551615", ~u64(0), false},
        {"0xffffffffffffffff", ~u64(0), false},
        {"18446744073709551616", 0, true},  // 2^64 wraps to 0
        {"0x1_0000_0000_0000_0000", 0, true},
    };
    for (const Case &c : cases) {
        seen.lines.clear();
        start("t");
        // Reading ends at the first character that is neither '_' nor a digit of the base: "0b102"
        // takes 1 and 0, giving 2. "0o17" is 1*8+7 = 15, while "019" has no prefix letter and is
        // decimal. An overflow is reported at the current token, here 1:1.
        u64 v = parse_int_literal(&p, c.text, u32(std::strlen(c.text)));
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p.stop != 0, c.overflow) << c.text;
        if (c.overflow) {
            ASSERT_EQ(seen.lines.size(), 1u);
            EXPECT_EQ(seen.lines[0], "1:1 integer literal does not fit in 64 bits");
        }
    }
}

TEST_F(ParserFixture, RunsOnStringAddsTheHint) {
    start("\"\"\"a\nb\"\"\" ) x");
    ASSERT_EQ(p.tok.type, TOK_STRING_LIT);
    error(&p, "current");
    start("\"\"\"a\nb\"\"\" ) x");
    advance(&p);
    error(&p, "previous");
    start("\"\"\"a\nb\"\"\" ) x");
    skip(2);
    error(&p, "later");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{
                              "1:1 current [the string opened at 1:1 runs on past its line: is its closing quote missing?]",
                              "2:6 previous [the string opened at 1:1 runs on past its line: is its closing quote missing?]",
                              "2:8 later",
                          }));
}

TEST_F(ParserFixture, NestingLimit) {
    start("x");
    for (u32 i = 0; i < kParseMaxDepth; i++) ASSERT_TRUE(parse_enter(&p));
    // The refused call does not raise the depth, so it must not be paired with parse_leave:
    // kParseMaxDepth leaves bring the depth back to 0.
    EXPECT_FALSE(parse_enter(&p));
    EXPECT_EQ(p.depth, kParseMaxDepth);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1:1 nesting too deep"}));
    EXPECT_TRUE(p.stop);
    for (u32 i = 0; i < kParseMaxDepth; i++) parse_leave(&p);
    EXPECT_EQ(p.depth, 0u);
    {
        // The guard enters on construction and leaves when its scope ends.
        ParseNest nest(&p);
        EXPECT_TRUE(nest.ok);
        EXPECT_EQ(p.depth, 1u);
    }
    EXPECT_EQ(p.depth, 0u);
}

TEST_F(ParserFixture, BlockFrame) {
    start("{ }");
    AstStmt *b = parse_block(&p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, u32(STMT_BLOCK));
    EXPECT_EQ(b->pos.col, 3u);  // the first token inside the braces
    EXPECT_EQ(b->block.stmts, nullptr);
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_EQ(p.tok.type, TOK_EOF);
    start("x }");
    parse_block(&p);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1:1 expected '{'"}));
}

TEST_F(ParserFixture, PointerTablesGrowByDoubling) {
    start("x");
    AstExpr **table = nullptr;
    u32 count = 0, cap = 0;
    std::vector<AstExpr> items(40);
    // push_ptr returns the index of the new entry. Starting from a null table, 40 pushes end at
    // capacity 64, and the last loop checks that earlier pointers survived the growth.
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(push_ptr(&p, &table, &count, &cap, &items[i]), i);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(cap, 64u);
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(table[i], &items[i]);
}

TEST_F(ParserFixture, TemplateContexts) {
    start("x");
    int dummy = 0;
    EXPECT_EQ(ctx_open(&p, EMIT_CTX_IF, &dummy), -1);  // outside a template
    EXPECT_EQ(p.tpl_ctx_count, 0u);
    p.in_template = 1;
    for (i32 i = 0; i < 20; i++) {
        // tpl_cur becomes the new context's parent and tpl_sub its branch: at i = 19 they are 18
        // and 19 % 3 = 1.
        p.tpl_cur = i - 1;
        p.tpl_sub = i % 3;
        ASSERT_EQ(ctx_open(&p, EMIT_CTX_FOR, &dummy), i);
    }
    EXPECT_EQ(p.tpl_ctx_cap, 32u);
    EXPECT_EQ(p.tpl_ctx[0].parent, -1);
    EXPECT_EQ(p.tpl_ctx[19].parent, 18);
    EXPECT_EQ(p.tpl_ctx[19].branch, 1u);
    EXPECT_EQ(p.tpl_ctx[19].kind, u32(EMIT_CTX_FOR));
    EXPECT_EQ(p.tpl_ctx[19].node, &dummy);
}

TEST_F(ParserFixture, NullDiagFnDeliversNothingButFails) {
    const std::string &kept = texts.emplace_back("a");
    Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "t.vesk");
    parser_init(&p, arena, s, nullptr, nullptr);
    // Without a callback the message is dropped, but the flags are set as usual, so the failure is
    // not lost.
    error(&p, "x");
    EXPECT_TRUE(p.failed && p.stop && p.reported);
}

}  // namespace
