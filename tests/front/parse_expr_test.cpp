// Expressions, primaries, literals and translatable text, parsed alone and shown as short
// S-expressions; the lossless dumps of the same forms are the e2e fixtures under expr/ and
// literals/.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "front/compile_target.h"
#include "parse_fixture.h"
#include "front/targets.h"

namespace {

// One row of a table test: src is parsed as an expression and want is its printed form. The
// operator comes first, a dash stands for an absent operand, as in (or_return a -), and built-in
// type names print as token kinds such as KW_I64. A trailing " +rest" means that tokens were left
// after the expression.
struct Case {
    const char *src;
    const char *want;
};

// Grouping is visible in the printed nesting, so a row with two operators fixes their relative
// power. `a < b | c` prints as (< a (| b c)) and `a & b == c` as (== (& a b) c): the bitwise
// operators bind tighter than comparisons here, unlike in C. A change to one level of the table
// should break the rows that pair it with its neighbours.
TEST_F(ExprFixture, BindingPowersAndAssociativity) {
    const Case cases[] = {
        // Left-associative at every level.
        {"a - b - c", "(- (- a b) c)"},
        {"a / b * c % d", "(% (* (/ a b) c) d)"},
        {"a < b < c", "(< (< a b) c)"},
        {"a == b != c", "(!= (== a b) c)"},
        {"a << b >> c", "(>> (<< a b) c)"},
        {"a .. b .. c", "(.. (.. a b) c)"},
        // One level against the next, from the loosest up.
        {"a .. b |> f", "(.. a (call f b))"},
        {"a |> f .. b", "(.. (call f a) b)"},
        {"a || b |> f", "(call f (|| a b))"},
        {"a || b && c", "(|| a (&& b c))"},
        {"a && b || c", "(|| (&& a b) c)"},
        {"a && b == c", "(&& a (== b c))"},
        {"a == b < c", "(== a (< b c))"},
        {"a < b | c", "(< a (| b c))"},
        {"a | b ^ c", "(| a (^ b c))"},
        {"a ^ b & c", "(^ a (& b c))"},
        {"a & b == c", "(== (& a b) c)"},
        {"a & b << c", "(& a (<< b c))"},
        {"a << b + c", "(<< a (+ b c))"},
        {"a + b * c", "(+ a (* b c))"},
        {"a * b as i64", "(* a (as b KW_I64))"},
        {"x as i64 + 1", "(+ (as x KW_I64) 1)"},
        {"a as u8 as i32", "(as (as a KW_U8) KW_I32)"},
        {"a..=b + 1", "(..= a (+ b 1))"},
        // `or` shares its power with `||`.
        {"a || b or return", "(or_return (|| a b) -)"},
        {"a + b or return c + 1", "(or_return (+ a b) (+ c 1))"},
        // Prefix operators take postfix forms into their operand, nothing looser.
        {"-a.b", "(- (. a b))"},
        {"-x as i32", "(as (- x) KW_I32)"},
        {"-a * b", "(* (- a) b)"},
        {"!a && b", "(&& (! a) b)"},
        {"*p.q[1]", "(* (index (. p q) 1))"},
        {"&f(x)", "(& (call f x))"},
        {"~a!", "(~ (unwrap a))"},
        {"?a", "(? a)"},
        {"- - a", "(- (- a))"},
        // Postfix chains.
        {"f(x)(y)", "(call (call f x) y)"},
        {"a.b.c", "(. (. a b) c)"},
        {"a!.b", "(. (unwrap a) b)"},
        {"a[i][j]", "(index (index a i) j)"},
        {"x.type + y.fn", "(+ (. x type) (. y fn))"},
        {"(a + b) * c", "(* (+ a b) c)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        // The tree alone is not enough: error recovery also yields a tree, which could print as
        // expected, so the absence of diagnostics is checked separately.
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
}

// A pipe into a name, a field or a call becomes a plain call with the left side as its first
// argument: `x |> f(1, y: 2)` prints as f with x, 1 and y:2. Other right sides, such as `3` or `(a
// + b)`, keep a pipe node.
TEST_F(ExprFixture, PostfixAndSpecialForms) {
    // A struct literal takes at most module, type and variant before its brace, so `a.b.c.d { }`
    // ends after d and leaves the brace unread. Folding needs two literal operands with a float
    // among them: `1 + 2.5` folds, `1 + 2` does not, and `a + 1.0 + 2.0` cannot, because its left
    // operand is (+ a f1). One minus before a number still counts as a literal, two do not, and
    // `%` is left alone.
    const Case cases[] = {
        {"s[1..]", "(index s (.. 1 -))"},
        {"s[..]", "(index s (.. - -))"},
        {"s[..n]", "(index s (.. - n))"},
        {"a..b", "(.. a b)"},
        {"f(x: 1, y: 2)", "(call f x:1 y:2 named)"},
        {"f(1, y: 2)", "(call f 1 y:2 named)"},
        {"x |> f", "(call f x)"},
        {"x |> obj.m", "(call (. obj m) x)"},
        {"x |> f(1, y: 2)", "(call f x 1 y:2 named)"},
        {"a |> f |> g", "(call g (call f a))"},
        {"x |> (a + b)", "(pipe x (+ a b))"},
        {"x |> 3", "(pipe x 3)"},
        {"T.V { a: 1 }", "(lit T V a:1)"},
        {"m.T.V { }", "(lit m.T V)"},
        {"P { a: 1, .. }", "(lit P a:1 ..)"},
        {"P { a: 1; b: 2; }", "(lit P a:1 b:2)"},
        {"P { type: 1, fn: 2 }", "(lit P type:1 fn:2)"},
        {"P { a: 1, a: 2 }", "(lit P a:1 a:2)"},
        {"P {}", "(lit P)"},
        {"a.b.c { }", "(lit a.b c)"},
        {"a.b.c.d { }", "(. (. (. a b) c) d) +rest"},
        {"x is T", "(is x T)"},
        {"x is m.Shape.Circle", "(is x m.Shape.Circle)"},
        {"a or return", "(or_return a -)"},
        {"x @fan(split(4)) |> worker.piece()", "(fan (call split x 4) (call (. worker piece)))"},
        {"if (c) { 1 } else if (d) { 2 } else { 3 }", "(if c 1 (if d 2 3))"},
        {"if (c) { a } else { b } + 1", "(+ (if c a b) 1)"},
        // Float arithmetic on literals folds as it is built; anything else stays.
        {"1 + 2.5", "f3.5"},
        {"2.0 * 3.0 - 1", "f5"},
        {"-(1.5)", "(- f1.5)"},
        {"-1.5 * -2", "f3"},
        {"1 + 2", "(+ 1 2)"},
        {"1.0 % 2.0", "(% f1 f2)"},
        {"a + 1.0 + 2.0", "(+ (+ a f1) f2)"},
        {"--1 + 0.5", "(+ (- (- 1)) f0.5)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
}

TEST_F(ExprFixture, CallLimitsAndPositions) {
    // Both sources grow from the same open list, f(0, 1, ..., 63, so args65 must be taken from
    // args64 before the closing parenthesis is added to it.
    std::string args64 = "f(", args65 = "f(";
    for (int i = 0; i < 64; i++) args64 += (i ? ", " : "") + std::to_string(i);
    args65 = args64 + ", 64)";
    args64 += ")";
    AstExpr *e = node(args64);
    // A fatal check, since the lines below read the call fields, which have meaning only for this
    // kind of node.
    ASSERT_EQ(e->kind, u32(EXPR_CALL));
    EXPECT_EQ(e->call.arg_count, 64u);
    EXPECT_TRUE(diags.empty());
    e = node(args65);
    // The error points at the extra argument. The open list is one character shorter than args64,
    // then come a comma and a space, so the 65th argument starts at 1-based column args64.size() +
    // 2.
    EXPECT_EQ(first_diag(), "1:" + std::to_string(args64.size() + 2) + " too many arguments (max 64)");
    // The refused argument is not stored, so the count stays at the limit.
    EXPECT_EQ(e->call.arg_count, 64u);

    // A named argument list has one entry per argument; positional ones carry no text.
    e = node("f(1, y: 2)");
    // The name arrays exist only if at least one argument is named, as the last check of this
    // group shows with `f(1, 2)`. Code that walks the arguments must test the array first, and
    // then the single entry.
    ASSERT_NE(e->call.arg_names, nullptr);
    EXPECT_EQ(e->call.arg_names[0], nullptr);
    // A name is a pointer with a length, so the string is built from both.
    EXPECT_EQ(std::string(e->call.arg_names[1], e->call.arg_name_lens[1]), "y");
    EXPECT_EQ(node("f(1, 2)")->call.arg_names, nullptr);

    // Positions: a binary node at its left operand, a field at its name, a call at its callee.
    e = node("a.bc(x) + 1");
    // The name `bc` starts at column 3. The call takes the position of its callee and the addition
    // that of its left operand, so both nodes report 3 and not the column of `a` or of `+`.
    EXPECT_EQ(e->pos.col, 3u);
    EXPECT_EQ(e->binary.left->pos.col, 3u);
    e = node("x\n  @fan(s(1)) |> w.p()");
    ASSERT_EQ(e->kind, u32(EXPR_PIPE));
    EXPECT_EQ(e->pos.line, 2u);
    EXPECT_EQ(e->pos.col, 3u);
}

TEST_F(ExprFixture, CancelCallsAndTaskLiterals) {
    // Near misses surround the two forms that count. `cancels(t)` has another name, `x.cancel(t)`
    // is a field call and `TaskHandles { }` is another type, so one cancel call and one task
    // literal are collected. The lists belong to the parser and fill up while the expression is
    // read.
    start("cancel(t) + cancels(t) + x.cancel(t) + TaskHandle { id: 1 } + TaskHandles { }");
    parse_expr(&p, 0);
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(p.cancel_call_count, 1u);
    EXPECT_EQ(expr_text(p.cancel_calls[0]), "(call cancel t)");
    ASSERT_EQ(p.task_lit_count, 1u);
    EXPECT_EQ(expr_text(p.task_lits[0]), "(lit TaskHandle id:1)");
}

TEST_F(ExprFixture, AsyncCalls) {
    // The text after `=>` is the lowered call: the fn name gains its thread as a prefix and
    // `__async` as a suffix, so `w.run` becomes w__run__async, and a module stays in front as
    // m.w__run__async. The handler bindings follow the original arguments as named ones, whether
    // commas or semicolons separate them.
    const Case cases[] = {
        {"w.run(3) { on_done: f }", "(async (call (. w run) 3) on_done:f => (call w__run__async 3 on_done:f named))"},
        {"m.w.run(a, k: 1) { on_done: f; on_error: g, }",
         "(async (call (. (. m w) run) a k:1 named) on_done:f on_error:g => "
         "(call (. m w__run__async) a k:1 on_done:f on_error:g named))"},
    };
    for (const Case &c : cases) {
        start(c.src);
        EXPECT_EQ(expr_text(parse_expr(&p, 0)), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << first_diag();
        EXPECT_EQ(p.uses_threads, 1);
        // The recorded position is that of the fn name: `run` starts at column 3 in `w.run` and at
        // column 5 in `m.w.run`.
        EXPECT_EQ(p.threads_pos.col, c.src[0] == 'm' ? 5u : 3u) << c.src;
    }
    // Inside a component the component owns the call.
    start("w.run() { on_done: f }");
    // The state has to be set between start, which prepares the parser, and the parse that reads
    // it. With a component open, the lowered call gains one more named argument, owner__, holding
    // __self cast to *u8.
    p.component_depth = 1;
    EXPECT_EQ(expr_text(parse_expr(&p, 0)),
              "(async (call (. w run)) on_done:f => (call w__run__async on_done:f owner__:(as __self *KW_U8) named))");
    // A callee that names no thread's fn keeps the async node without a lowered call.
    start("(a.b.c).run() { x: f }");
    // Three names before `.run` are one more than the module and thread that `m.w.run` shows, so
    // the lowered part prints as a dash. The error sits at `run`, column 9.
    EXPECT_EQ(expr_text(parse_expr(&p, 0)), "(async (call (. (. (. a b) c) run)) x:f => -)");
    EXPECT_EQ(first_diag(), "1:9 an async call names a thread's fn: `thread.fn(args) { on_done: handler }`");
    // This error marks the parse as failed without stopping it, so parsing could go on after the
    // node.
    EXPECT_EQ(p.stop, 0);
    EXPECT_EQ(p.failed, 1);
}

// A row for refused input. Lines and columns count from 1, and "(none)" is the text for a parse
// that reported nothing.
struct ErrCase {
    const char *src;
    const char *want;  // "line:col message" of the first diagnostic
};

TEST_F(ExprFixture, RefusedForms) {
    // Seventeen bindings, one over the limit. The head takes 7 characters, b0 to b9 take 7 each
    // and b10 to b15 take 8 each, which makes 7 + 70 + 48 = 125. After one space, b16 starts at
    // column 127, the position expected below.
    std::string bindings17 = "w.r() {";
    for (int i = 0; i < 17; i++) bindings17 += " b" + std::to_string(i) + ": f,";
    bindings17 += " }";
    // Errors mostly point at the token that does not fit, such as b at column 5 in `f(a b)`, or
    // one past the end when the text runs out, as in `(a`. An unclosed brace of an async call is
    // reported at the brace itself. The last row is no error: `=` is not part of an expression, so
    // the parse ends before it. The table keeps a pointer into bindings17, which must stay alive
    // and unchanged while the rows run.
    const ErrCase cases[] = {
        {"s[1..=]", "1:7 expected expression"},
        {"f(a, )", "1:6 expected expression"},
        {"f(x: 1, 2)", "1:9 positional argument after named argument"},
        {"f(a b)", "1:5 expected ',' between arguments"},
        {"f(a", "1:4 expected ')'"},
        {"(a", "1:3 expected ')'"},
        {"a[1", "1:4 expected ']'"},
        {"a or b", "1:6 expected 'return' or '{' after 'or'"},
        {"a.(b)", "1:3 expected field name after '.'"},
        {"a.1", "1:3 expected field name after '.'"},
        {"x is m.T.1", "1:10 expected variant name after '.'"},
        {"P { .., a: 1 }", "1:9 '..' must be last in a struct literal: it zeroes the fields not given before it"},
        {"P { 1: 2 }", "1:5 expected field name"},
        {"P { a 1 }", "1:7 expected ':'"},
        {"P { a: 1 b: 2 }", "1:10 expected '}'"},
        {"x @fan split", "1:8 expected '(' after @fan"},
        {"x @fan(4) |> w", "1:11 @fan takes the splitter's call: `@fan(split(args))`, which is `split(value, args)`"},
        {"x @fan(s(4)) w",
         "1:14 expected '|>' after @fan(...): the thread fn that runs each piece, `@fan(split(n)) |> worker.piece()`"},
        {"x @fan(s(4)", "1:12 expected ')' after the splitter of @fan"},
        {"w.r() { on_done f }", "1:17 expected ':' after binding name"},
        {"w.r() { on_done: f", "1:7 '{' is never closed: expected '}' before the end of the file"},
        {"w.r() { on_done: f 1 }", "1:20 expected binding name (on_done, on_error, ...)"},
        {bindings17.c_str(), "1:127 too many bindings (max 16)"},
        {"if a", "1:4 expected '(' after 'if'"},
        {"if (a) 1", "1:8 expected '{' in if-expression"},
        {"if (a) { 1 } { 2 }", "1:14 expected 'else' in if-expression"},
        {"if (a) { 1 } else 2", "1:19 expected '{' in if-expression else"},
        {"if (a) { 1 2 }", "1:12 expected '}' in if-expression"},
        {"a as", "1:5 expected type"},
        {"[1 2]", "1:4 expected ',' between array elements"},
        {"[1, 2", "1:6 expected ']'"},
        {"?", "1:2 expected expression"},
        {"any", "1:1 expected expression"},
        {")", "1:1 expected expression"},
        {"a = b", "(none)"},
    };
    for (const ErrCase &c : cases) {
        start(c.src);
        parse_expr(&p, 0);
        EXPECT_EQ(first_diag(), c.want) << c.src;
        // Only the first blocking error is ever delivered.
        EXPECT_LE(diags.size(), 1u) << c.src;
    }
}

TEST_F(ExprFixture, AfterAStopNothingIsConsumed) {
    // The missing comma before `b` is a blocking error, so the rest of the text, `b) + c`, must
    // stay unread.
    start("f(a b) + c");
    AstExpr *e = parse_expr(&p, 0);
    ASSERT_EQ(p.stop, 1);
    // A copy of the current token, to show afterwards that further parse calls did not move on.
    Token at = p.tok;
    // Once stopped, parse_expr still returns a node, of kind EXPR_NULL, and parse_type a primitive
    // type of TOK_ERROR. Callers can go on building their tree without testing for a null pointer,
    // and no second diagnostic appears.
    AstExpr *again = parse_expr(&p, 0);
    EXPECT_EQ(again->kind, u32(EXPR_NULL));
    EXPECT_EQ(p.tok.text, at.text);
    EXPECT_EQ(parse_type(&p)->prim.prim, u32(TOK_ERROR));
    EXPECT_EQ(p.tok.text, at.text);
    EXPECT_EQ(diags.size(), 1u);
    EXPECT_NE(e, nullptr);
}

// Deeply nested input ends with "nesting too deep", never with a stack overflow.
TEST_F(ExprFixture, DeepNestingIsRefused) {
    // Each repetition opens one more level, and the count is far beyond what recursion without a
    // limit could be trusted to survive. Patterns longer than one character are built by small
    // lambdas, because the std::string constructor repeats just a single character.
    const u32 n = 200000;
    struct Deep {
        std::string src;
        bool type;
    } deep[] = {
        {std::string(n, '(') + "x" + std::string(n, ')'), false},
        {std::string(n, '-') + "x", false},
        {std::string(n, '!') + "x", false},
        {std::string(n, '[') + std::string(n, ']'), false},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "P{a:"; return s; }(), false},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "f("; return s; }(), false},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "if(a){"; return s; }(), false},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "[]"; return s + "u8"; }(), false},
        {std::string(n, '*') + "u8", true},
        {std::string(n, '?') + "u8", true},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "fn()->"; return s + "u8"; }(), true},
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "[]"; return s + "u8"; }(), true},
        // Interpolations nest up to sixteen; the seventeenth is refused as too deep.
        {[&] { std::string s; for (u32 i = 0; i < n; i++) s += "\"{"; return s; }(), false},
        {"\"{" + std::string(n, '(') + "x" + std::string(n, ')') + "}\"", false},
    };
    for (const Deep &d : deep) {
        start(d.src);
        // The flag selects the entry point, since types recurse on their own path, for instance
        // through `*`, `?` and `fn()->`.
        if (d.type) parse_type(&p);
        else parse_expr(&p, 0);
        // One diagnostic, although a huge number of levels are still open when the limit is hit:
        // unwinding must not add a "missing bracket" error for each. The failure text shows the
        // first 12 characters, as the sources are enormous.
        EXPECT_EQ(diags.size(), 1u) << d.src.substr(0, 12);
        EXPECT_NE(first_diag().find("nesting too deep"), std::string::npos) << d.src.substr(0, 12) << ": " << first_diag();
        // Each level entered has to be left on the error path too. A return that skips the
        // decrement would leave the counter above zero and shrink the depth available to whatever
        // is parsed next.
        EXPECT_EQ(p.depth, 0u);
    }
}

TEST_F(ExprFixture, LongOperatorChainsStayFlat) {
    // A left-deep chain is built by the loop, not by recursion, and folds in one step per node.
    std::string s = "x";
    // The first operand is a name, so nothing folds and the tree really has 200000 nodes, each
    // holding the previous one as its left operand.
    for (int i = 0; i < 200000; i++) s += " + 1.5";
    AstExpr *e = node(s);
    EXPECT_TRUE(diags.empty()) << first_diag();
    // Walking down the left side counts the additions. A right-leaning or partly folded tree would
    // give a smaller number.
    u32 depth = 0;
    while (e->kind == EXPR_BINARY) e = e->binary.left, depth++;
    EXPECT_EQ(depth, 200000u);
    // With a literal at the start, each addition folds at once and a single float remains.
    s = "0.5";
    for (int i = 0; i < 200000; i++) s += " + 1.5";
    e = node(s);
    ASSERT_EQ(e->kind, u32(EXPR_FLOAT));
    // Exact comparison is sound here: the running sums are multiples of 0.5 far below 2^53, so no
    // step rounds. The result is 0.5 + 300000 = 300000.5.
    EXPECT_EQ(e->float_lit.value, 0.5 + 200000 * 1.5);
}

// ---------------------------------------------------------------------------------------------
// Literals

TEST_F(ExprFixture, NumberLiterals) {
    // Integers keep their 64 bits and print as signed, so the largest unsigned value shows as -1.
    // A bare prefix `0x` reads as 0 and an exponent without digits, as in `5e`, is ignored. Floats
    // out of range become infinity or zero without a diagnostic. A six-digit colour gains ff at
    // its end, while eight digits are kept as written.
    const Case cases[] = {
        {"1_000", "1000"},
        {"0x", "0"},
        {"0x_FF", "255"},
        {"0o17", "15"},
        {"0b1010", "10"},
        {"18446744073709551615", "-1"},
        {"1_0.5", "f10.5"},
        {"1_000.5e-3", "f1.0004999999999999"},
        {"5e", "f5"},
        {"1e400", "finf"},
        {"1e-400", "f0"},
        {"0.000e999999999999999999", "f0"},
        {"#ff8000", "#ff8000ff"},
        {"#ff800080", "#ff800080"},
        {"#fff", "#fffff"},
        {"#1234567", "#1234567"},
        {"#123456789abcdef0", "#123456789abcde"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
    AstExpr *e = node("1_0.5");
    // The node keeps the spelling of the source, underscore included, next to the value 10.5.
    EXPECT_EQ(std::string(e->float_lit.text, e->float_lit.text_len), "1_0.5");
    // This is 2^64, one more than the largest value accepted above.
    node("18446744073709551616");
    EXPECT_EQ(first_diag(), "1:1 integer literal does not fit in 64 bits");
}

TEST_F(ExprFixture, FloatLiteralsUseTheirWholeText) {
    // 2^53 + 1 lies halfway between two doubles: a digit far beyond the first 127 bytes decides.
    std::string zeros(300, '0');
    // The neighbours of 9007199254740993 are ...992 and ...994. The exact tie rounds to the even
    // one, ...992, and a single 1 after 300 zeros tips it to ...994. In the fourth row the 301
    // added digits are cancelled by e-301, which gives the same number. In the last, 10^-301 times
    // 10^301 is 1. Reading a shortened copy of the text would get these rows wrong.
    struct {
        std::string src;
        double want;
    } cases[] = {
        {"9007199254740993." + zeros, 9007199254740992.0},
        {"9007199254740993." + zeros + "1", 9007199254740994.0},
        {"9_007_199_254_740_993." + zeros + "1", 9007199254740994.0},
        {"9007199254740993" + zeros + "1e-301", 9007199254740994.0},
        {"0." + zeros + "1e301", 1.0},
    };
    for (const auto &c : cases) {
        AstExpr *e = node(c.src);
        ASSERT_EQ(e->kind, u32(EXPR_FLOAT)) << c.src;
        EXPECT_EQ(e->float_lit.value, c.want) << c.src;
        EXPECT_TRUE(diags.empty());
    }
}

TEST_F(ExprFixture, StringsAndEscapes) {
    // A CR LF pair in the source becomes one LF, while a lone CR stays. Raw strings keep
    // backslashes and braces as plain text, and triple quotes allow single and double runs of
    // quotes inside. The expected side is escaped again for printing, so four backslashes in C++
    // stand for one in the string. Code points turn into UTF-8: 1F600 gives four bytes, e9 two and
    // 41 one.
    const Case cases[] = {
        {"\"a\r\nb\"", "\"a\\x0ab\""},
        {"\"a\rb\"", "\"a\\x0db\""},
        {"r\"\"\"a\\{b}\r\nc\"\"\"", "\"a\\\\{b}\\x0ac\""},
        {"r\"\"\"x\r\"\"\"", "\"x\\x0d\""},
        {"\"\"\"say \"hi\" \"\"now\"\"\"", "\"say \\\"hi\\\" \\\"\\\"now\""},
        {"\"\"", "\"\""},
        {"\"\\x41\\xff\"", "\"A\\xff\""},
        {"\"\\u{1F600}\\u{e9}\\u{41}\"", "\"\\xf0\\x9f\\x98\\x80\\xc3\\xa9A\""},
        {"\"\\n\\r\\t\\0\\\\\\\"\\'\\{\\}\"", "\"\\x0a\\x0d\\x09\\x00\\\\\\\"'{}\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
}

TEST_F(ExprFixture, BadEscapes) {
    const char *kHex = "'\\x' takes two hex digits: \\x41";
    const char *kCode = "'\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}";
    const struct {
        const char *src;
        const char *message;
        const char *text;  // what the string holds after the bad escape is dropped
    } cases[] = {
        {"\"\\x4g\"", kHex, "\"4g\""},
        {"\"\\x\"", kHex, "\"\""},
        {"\"\\u{D800}\"", kCode, "\"{D800}\""},
        {"\"\\u{110000}\"", kCode, "\"{110000}\""},
        {"\"\\u{}\"", kCode, "\"{}\""},
        {"\"\\u{1234567}\"", kCode, "\"{1234567}\""},
        {"\"\\u41\"", kCode, "\"41\""},
        {"\"\\q\"", "unknown escape '\\q': the escapes are \\n \\r \\t \\0 \\\\ \\\" \\' \\{ \\} \\xHH \\u{H..}", "\"\""},
        {"\"\\ a\"", "unknown escape: a backslash is written '\\\\', or use a raw string r\"\"\"...\"\"\"", "\"a\""},
        {"\"\\\xc3\xa9\"", "unknown escape: a backslash is written '\\\\', or use a raw string r\"\"\"...\"\"\"", "\"\\xa9\""},
    };
    for (const auto &c : cases) {
        start(c.src);
        AstExpr *e = parse_expr(&p, 0);
        // The position is the start of the string literal, not that of the escape inside it.
        EXPECT_EQ(first_diag(), std::string("1:1 ") + c.message) << c.src;
        EXPECT_EQ(expr_text(e), c.text) << c.src;
        // The message silences what follows but the parse goes on.
        EXPECT_EQ(p.stop, 0);
        EXPECT_EQ(p.failed, 1);
    }
    // Three errors in one source: two bad escapes and a parenthesis with nothing after it. Just
    // the first is delivered, though the parse continues past it.
    start("\"\\q\" + \"\\z\" + (");
    parse_expr(&p, 0);
    EXPECT_EQ(diags.size(), 1u);
}

TEST_F(ExprFixture, Interpolation) {
    // Text and expressions alternate, and a text piece stands at both ends even when empty, so
    // `{x}` alone gives "", x, "". Code that walks the parts can rely on expressions having odd
    // indexes.
    const Case cases[] = {
        {"\"a{x}b{y}c\"", "(interp \"a\" x \"b\" y \"c\")"},
        {"\"{x}\"", "(interp \"\" x \"\")"},
        {"\"\"\"a{x}\"b\"\"\"", "(interp \"a\" x \"\\\"b\")"},
        {"\"\\t{x + 1}\\n\"", "(interp \"\\x09\" (+ x 1) \"\\x0a\")"},
        {"\"a{\"b{c}d\"}e\"", "(interp \"a\" (interp \"b\" c \"d\") \"e\")"},
    };
    for (const Case &c : cases) {
        start(c.src);
        AstExpr *e = parse_expr(&p, 0);
        // A mistake in resuming the string after `}` could leave tokens behind, so leftovers are
        // added to the compared text.
        std::string got = expr_text(e) + (p.tok.type != TOK_EOF ? " +rest" : "");
        EXPECT_EQ(got, c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
        // An interpolation has to turn its values into text, and the parser notes that need here.
        EXPECT_EQ(p.needs_conv, 1);
    }
    // Sixteen nested interpolations are the scanner's limit and parse.
    std::string s = "x";
    // The string is built from the inside out: the first round gives "<{x}>", the next wraps that
    // in another pair.
    for (int i = 0; i < 16; i++) s = "\"<{" + s + "}>\"";
    AstExpr *e = node(s);
    EXPECT_TRUE(diags.empty()) << first_diag();
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(e->kind, u32(EXPR_INTERP));
        // Part 0 is "<", part 1 the nested expression and part 2 ">", so each step goes one level
        // inwards.
        e = e->interp.parts[1];
    }
    EXPECT_EQ(expr_text(e), "x");
}

TEST_F(ExprFixture, InterpolationLimitsAndErrors) {
    // At most 63 expressions: 63 read, a 64th is reported where it starts.
    std::string s = "\"";
    for (int i = 0; i < 63; i++) s += "{x}";
    AstExpr *e = node(s + "\"");
    ASSERT_EQ(e->kind, u32(EXPR_INTERP));
    // 63 expressions with text around each: 63 + 64 = 127 parts.
    EXPECT_EQ(e->interp.part_count, 127u);
    EXPECT_TRUE(diags.empty()) << first_diag();
    EXPECT_EQ(p.tok.type, u32(TOK_EOF));
    // The opening quote and 63 groups of three characters fill 190 columns. The 64th brace is at
    // 191, so its expression starts at 192, where the error is reported.
    start(s + "{y + 1}\"");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(), "1:192 too many interpolations in one string (max 63)");
    EXPECT_EQ(p.stop, 1);
    // An interpolation whose closing brace is missing is reported at its '{'.
    start("\"ab\ncd{x \"");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(),
              "2:3 this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or use a "
              "raw string r\"\"\"...\"\"\"");
    // The first interpolation is closed, so the one blamed is the second, whose brace is at column
    // 7.
    start("\"a{x}b{y) }\"");
    parse_expr(&p, 0);
    // Only the first 40 characters are compared, enough for the position and the kind of error.
    // The whole message is checked above.
    EXPECT_EQ(first_diag().substr(0, 40), "1:7 this '{' starts an interpolation tha");
    // A plain string that runs to the end of the text after an interpolation has no closing quote.
    start("\"a{x}b");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(), "1:1 unterminated string literal: no closing '\"' before the end of the file");
    // Two quotes do not close a string opened with three. The error goes to its opening, column 5.
    start("x + \"\"\"a{x}\"\"");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(), "1:5 unterminated string: '\"\"\"' has no closing '\"\"\"'");
    // A string opened inside the interpolation is what runs on: the '{' is the one unclosed.
    start("\"a{x \"");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag().substr(0, 40), "1:3 this '{' starts an interpolation tha");
    // A format after the value is no unclosed brace: the ':' is what does not belong.
    start("\"n={n:>4} \"");
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(),
              "1:6 an interpolation holds one value and no format: write {x} and shape its text in code, or '\\{' "
              "for a literal brace");
}

TEST_F(ExprFixture, BracketsInExpressionPosition) {
    // What follows the closing bracket decides. `[4]u8` is an array type, `[4]` alone is a literal
    // with one element, and `[4][0]` indexes that literal. An array literal may end in a comma.
    // `int`, `uint`, `float` and `byte` print as i64, u64, f64 and u8.
    const Case cases[] = {
        {"[] const u8", "(type []const KW_U8)"},
        {"[]u8", "([] u8)"},
        {"[]*T", "([] (* T))"},
        {"[4]u8", "(type [4]KW_U8)"},
        {"[N]?T", "(type [N]?T)"},
        {"[2][]u8", "(type [2][]KW_U8)"},
        {"[4]", "[ 4 ]"},
        {"[x]", "[ x ]"},
        {"[]", "[ ]"},
        {"[1, 2, ]", "[ 1 2 ]"},
        {"[[1], [2, 3]]", "[ [ 1 ] [ 2 3 ] ]"},
        {"[4][0]", "(index [ 4 ] 0)"},
        {"fn(i32) -> i32", "(type fn(KW_I32)->KW_I32)"},
        {"*const u8", "(type *const KW_U8)"},
        {"*volatile u8", "(type *volatile KW_U8)"},
        {"int + uint + float + byte", "(+ (+ (+ i64 u64) f64) u8)"},
        {"string", "string"},
        {"true || false || null", "(|| (|| true false) null)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
    // In a t0 module `string` is the const byte slice.
    start("string");
    // Set after start and before the parse, because the meaning of `string` is chosen while the
    // token is read.
    p.t0 = 1;
    EXPECT_EQ(expr_text(parse_expr(&p, 0)), "(type t0:[]const KW_U8)");
    // An array literal of many elements grows past its first 64 slots.
    std::string many = "[";
    for (int i = 0; i < 300; i++) many += std::to_string(i) + ",";
    AstExpr *e = node(many + "]");
    // Fatal, so that the access to element 299 below stays within the array. That last element
    // then shows that values past the first block are stored in order.
    ASSERT_EQ(e->array_lit.elem_count, 300u);
    EXPECT_EQ(e->array_lit.elems[299]->int_lit.value, 299);
}

// ---------------------------------------------------------------------------------------------
// Builtins

TEST_F(ExprFixture, Builtins) {
    // Target and program name are settings outside the parser, so they would carry over to later
    // tests. The host target is saved here and put back once the table has run.
    TargetId host = vesk_target_from_name(vesk_ct_target());
    vesk_comptime_set_target(TARGET_MACOS);
    static const char kProgram[] = "demo";
    // The name is passed with its length, 4, which leaves out the terminator.
    vesk_comptime_set_program(kProgram, 4);
    // `@target` and `@program` become string values, but the comparison with "win64" is not folded
    // here. `@byte` and `@codepoint` turn into integers: the bytes c3 a9 decode to e9, which is
    // 233. An unknown name such as `@foo` is accepted at this stage and kept as a builtin node.
    const Case cases[] = {
        {"@target", "@1\"macos\""},
        {"@target == \"win64\"", "(== @1\"macos\" \"win64\")"},
        {"@program", "@2\"demo\""},
        {"@notices()", "@3\"\""},
        {"@sizeof(*u8)", "(@sizeof type:*KW_U8)"},
        {"@alignof([4]u8)", "(@alignof type:[4]KW_U8)"},
        {"@sizeof(T)", "(@sizeof T)"},
        {"@foo()", "(@foo)"},
        {"@any(1, 2)", "(@any 1 2)"},
        {"@byte(\"A\")", "65"},
        {"@codepoint(\"\xc3\xa9\")", "233"},
        {"@codepoint(\"A\")", "65"},
        {"@codepoint(\"\xf0\x9f\x98\x80\")", "128512"},
        {"@error_of(r)", "(call __error_of_code r)"},
        {"@embed(\"a.png\")", "(@embed \"a.png\")"},
        {"@embed(\"a.png\", notice: \"licenses/a\")", "(@embed \"a.png\" \"licenses/a\" notice)"},
        {"@embed(\"a.png\", notice: null)", "(@embed \"a.png\" null notice)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expr(c.src), c.want) << c.src;
        EXPECT_TRUE(diags.empty()) << c.src << ": " << first_diag();
    }
    start("@error_of(r)");
    // Inside tests the same source calls __error_of instead of __error_of_code.
    p.in_tests = 1;
    EXPECT_EQ(expr_text(parse_expr(&p, 0)), "(call __error_of r)");
    // Without a program name `@program` is an empty string, not an error.
    vesk_comptime_set_program(nullptr, 0);
    EXPECT_EQ(expr("@program"), "@2\"\"");
    vesk_comptime_set_target(host);

    std::string args16 = "@f(", args17;
    // Each number is followed by a comma. args17 has to be formed while the last comma is still
    // there, after which args16 has it replaced by the closing parenthesis.
    for (int i = 0; i < 16; i++) args16 += std::to_string(i) + ",";
    args17 = args16 + "16)";
    args16.back() = ')';
    EXPECT_EQ(node(args16)->builtin.arg_count, 16u);
    node(args17);
    // The comma after the sixteenth argument stands where args16 has its parenthesis, so its
    // column equals args16.size(). The parser wants the list to end there and reports that comma.
    EXPECT_EQ(first_diag(), "1:" + std::to_string(args16.size()) + " expected ')'");
}

TEST_F(ExprFixture, RefusedBuiltins) {
    // The place of the error depends on the check. A misplaced token is reported where it stands,
    // while a wrong value for `@byte` or `@codepoint` is reported at the `@`. Bytes written as
    // escapes can form invalid UTF-8: c0 80 is an overlong zero and ed a0 80 encodes the surrogate
    // D800, and both are refused.
    const ErrCase cases[] = {
        {"@", "1:2 expected builtin name after '@'"},
        {"@1", "1:2 expected builtin name after '@'"},
        {"@foo", "1:5 expected '(' after @builtin"},
        {"@notices", "1:9 expected '(' after @builtin"},
        {"@target()", "1:8 @target is a value, written bare: `@target == \"win64\"`"},
        {"@program(x)", "1:9 @program is a value, written bare: `@program`"},
        {"@notices(x)", "1:10 @notices() takes no arguments"},
        {"@setting", "1:1 @setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an "
                     "integer type, []const u8 or an enum (not a local, a var or a field)"},
        {"@windowed", "1:1 @windowed goes in the root file's #resource region: `#resource` then `@windowed` or "
                      "`@windowed(cond)`"},
        {"@embed(\"a\", \"b\")", "1:13 @embed takes one path; name its notice with notice: \"dir\" or notice: null"},
        {"@embed(\"a\", notice: x)", "1:21 @embed's notice: is a string literal naming the directory of the file's "
                                      "LICENSE, or null for a file that needs no notice"},
        {"@embed(\"a\", notice: @target)", "1:21 @embed's notice: is a string literal naming the directory of the "
                                            "file's LICENSE, or null for a file that needs no notice"},
        {"@embed(\"a\", notice: \"d\", notice: null)", "1:34 @embed takes a path and, after it, one notice: argument"},
        {"@byte(\"ab\")", "1:1 @byte takes a one-byte string; \"ab\" is 2 bytes"},
        {"@byte(\"\xc3\xa9\")", "1:1 @byte takes a one-byte string; \"\xc3\xa9\" is 2 bytes (a code point is @codepoint)"},
        {"@byte(\"\")", "1:1 @byte takes a one-byte string; \"\" is 0 bytes"},
        {"@byte(1)", "1:1 @byte takes a string literal"},
        {"@byte(\"a\", \"b\")", "1:1 @byte takes a string literal"},
        {"@codepoint(\"ab\")", "1:1 @codepoint takes one code point; \"ab\" is 2"},
        {"@codepoint(\"\")", "1:1 @codepoint takes one code point; \"\" is not one code point"},
        {"@codepoint(\"\\xc0\\x80\")", "1:1 @codepoint takes one code point; \"\xc0\x80\" is not one code point"},
        {"@codepoint(\"\\xed\\xa0\\x80\")", "1:1 @codepoint takes one code point; \"\xed\xa0\x80\" is not one code point"},
        {"@codepoint()", "1:1 @codepoint takes a string literal"},
    };
    for (const ErrCase &c : cases) {
        start(c.src);
        parse_expr(&p, 0);
        EXPECT_EQ(first_diag(), c.want) << c.src;
    }
    // A refused character builtin stays a builtin; @setting becomes false; neither stops.
    EXPECT_EQ(expr("@byte(\"ab\")"), "(@byte \"ab\")");
    // These refusals do not stop the parser, so what follows the builtin can still be read.
    EXPECT_EQ(p.stop, 0);
    EXPECT_EQ(expr("@setting"), "false");
    EXPECT_EQ(p.stop, 0);
}

// ---------------------------------------------------------------------------------------------
// Translatable text

std::string use_text(const AstTrUse *u) {
    std::string s;
    // A text with n placeholders has n + 1 segments, hence the `<=`. A use without segments, where
    // segs is null, gives an empty string.
    for (u32 i = 0; i <= u->text.count && u->text.segs; i++) {
        s += std::string(u->text.segs[i], u->text.seg_lens[i]);
        // The last segment has no placeholder after it, so names are read only below count.
        if (i < u->text.count) s += "{" + std::string(u->text.names[i], u->text.name_lens[i]) + "}";
    }
    return s;
}

TEST_F(ExprFixture, TranslatableText) {
    // The repeated placeholder checks that a name is passed once however often it occurs.
    start("@t(\"Hi {name}, {name}\")");
    AstExpr *e = parse_expr(&p, 0);
    EXPECT_TRUE(diags.empty()) << first_diag();
    ASSERT_EQ(e->kind, u32(EXPR_CALL));
    // Two leading arguments, the language list and the table, plus eight placeholder slots. The
    // count is fixed, and unused slots hold an empty string, as args[3] shows.
    EXPECT_EQ(e->call.arg_count, 10u);
    EXPECT_EQ(expr_text(e->call.callee), "(. vesk-locale __tr_format)");
    EXPECT_EQ(expr_text(e->call.args[0]), "__tr_langs");
    EXPECT_EQ(expr_text(e->call.args[1]).substr(0, 5), "__tr_");
    // The prefix `__tr_` has 5 characters and 16 more follow it.
    EXPECT_EQ(expr_text(e->call.args[1]).size(), 21u);
    // The value is wrapped in an interpolation, which converts it to text. That is why needs_conv
    // is set further down.
    EXPECT_EQ(expr_text(e->call.args[2]), "(interp \"\" name \"\")");
    // The value is placed at the first occurrence of the name: the brace is at column 8 and `name`
    // at 9.
    EXPECT_EQ(e->call.args[2]->interp.parts[1]->pos.col, 9u);
    EXPECT_EQ(expr_text(e->call.args[3]), "\"\"");
    ASSERT_NE(p.tr_uses, nullptr);
    EXPECT_EQ(use_text(p.tr_uses), "Hi {name}, {name}");
    EXPECT_EQ(p.tr_uses->call, nullptr);
    EXPECT_EQ(p.needs_conv, 1);
    // Kept to compare with a separate parse below: the table's name must come out the same for
    // equal text.
    std::string table = expr_text(e->call.args[1]);

    // The same text gives the same table; a text without placeholders calls __tr_text.
    start("@t(\"Hi {name}, {name}\") + @t(\"plain\")");
    e = parse_expr(&p, 0);
    EXPECT_EQ(expr_text(e->binary.left->call.args[1]), table);
    EXPECT_EQ(expr_text(e->binary.right), "(call (. vesk-locale __tr_text) __tr_langs " +
                                              expr_text(e->binary.right->call.args[1]) + ")");
    // Uses are linked in source order, so the second text is found through next.
    ASSERT_NE(p.tr_uses->next, nullptr);
    EXPECT_EQ(use_text(p.tr_uses->next), "plain");
    // Parsed alone, since the format call in the previous source would have set needs_conv as
    // well.
    start("@t(\"plain\")");
    parse_expr(&p, 0);
    EXPECT_EQ(p.needs_conv, 0);

    // The key form records the use for the localization pass, which rewrites the node.
    start("@t(menu.file.open, n)");
    // The node is just an empty string for now. The recorded use points back to it through call,
    // unlike the literal form, where call is null, so the node must remain the same object until
    // it is rewritten.
    e = parse_expr(&p, 0);
    EXPECT_TRUE(diags.empty()) << first_diag();
    ASSERT_NE(p.tr_uses, nullptr);
    EXPECT_EQ(std::string(p.tr_uses->key, p.tr_uses->key_len), "menu.file.open");
    EXPECT_EQ(p.tr_uses->arg_count, 1u);
    EXPECT_EQ(p.tr_uses->call, e);
    EXPECT_EQ(expr_text(e), "\"\"");
    EXPECT_EQ(p.needs_conv, 1);
    // Keywords are accepted as key segments. With no argument there is nothing to convert, so
    // needs_conv stays 0.
    start("@t(type.fn)");
    parse_expr(&p, 0);
    EXPECT_TRUE(diags.empty()) << first_diag();
    EXPECT_EQ(std::string(p.tr_uses->key, p.tr_uses->key_len), "type.fn");
    EXPECT_EQ(p.needs_conv, 0);
}

TEST_F(ExprFixture, TranslationKeyLength) {
    for (u32 len : {510u, 511u}) {
        std::string key;
        while (key.size() < len) key += key.empty() ? "k" : ".k";
        // The loop yields odd lengths: "k", "k.k" and so on. For 510 it overshoots to 511 and is
        // cut back, which leaves a dot at the end that the next line turns into a letter. An empty
        // last segment would otherwise fail for a reason other than length.
        if (key.size() > len) key.resize(len);  // ends in a whole segment either way
        if (key.back() == '.') key.back() = 'k';
        start("@t(" + key + ")");
        parse_expr(&p, 0);
        if (len == 510) {
            EXPECT_TRUE(diags.empty()) << first_diag();
        } else {
            EXPECT_NE(first_diag().find("a translation key is at most 500 bytes"), std::string::npos);
        }
    }
}

TEST_F(ExprFixture, RefusedTranslatableText) {
    // Nine different names, {a} to {i}, one over the limit.
    std::string nine = "@t(\"";
    for (char c = 'a'; c <= 'i'; c++) nine += std::string("{") + c + "}";
    nine += "\")";
    // In the last row the arguments start at column 7 and are 3 apart, so the eighth is at 28 and
    // the error falls on the comma after it, at 29. The pointer from nine must stay valid while
    // the table is in use.
    const ErrCase cases[] = {
        {"@t(1)", "1:4 @t takes a string literal or a key: @t(\"text\"), @t(\"text {name}\"), @t(key.path, args...)"},
        {"@t(\"a\" + b)", "1:4 @t takes a string literal"},
        {"@t(\"a {x + 1} {y}\")", "1:8 a placeholder in a translatable string is a name: {name}"},
        {nine.c_str(), "1:1 a translatable string has at most 8 different placeholders"},
        {"@t(\"x\"", "1:7 expected ')' after the @t string"},
        {"@t(a.1)", "1:6 expected a key segment after '.'"},
        {"@t(a.)", "1:6 expected a key segment after '.'"},
        {"@t(k 1)", "1:6 expected ',' or ')' after the @t key"},
        {"@t(k, 1, 2, 3, 4, 5, 6, 7, 8, 9)", "1:29 @t takes at most 8 arguments after the key"},
    };
    for (const ErrCase &c : cases) {
        start(c.src);
        parse_expr(&p, 0);
        EXPECT_EQ(first_diag(), c.want) << c.src;
        // A refused text must not be recorded, or the later localization work would see a use
        // whose call was never built.
        EXPECT_EQ(p.tr_uses, nullptr) << c.src;
    }
    start("@t(\"x\")");
    p.in_tests = 1;
    parse_expr(&p, 0);
    EXPECT_EQ(first_diag(), "1:4 @t is for #code and #view; a #test region calls the functions that use it");
    // Eight distinct placeholders are the most; repeats do not count.
    std::string eight = "@t(\"";
    // Each round adds a new name and another {a}: sixteen placeholders, but eight different ones.
    for (char c = 'a'; c <= 'h'; c++) eight += std::string("{") + c + "}{a}";
    start(eight + "\")");
    AstExpr *e = parse_expr(&p, 0);
    EXPECT_TRUE(diags.empty()) << first_diag();
    // The slots start at index 2, so the eighth name, h, lands at 2 + 7 = 9, the last argument.
    EXPECT_EQ(expr_text(e->call.args[9]), "(interp \"\" h \"\")");
}

// ---------------------------------------------------------------------------------------------
// Helpers other parsing parts call

TEST_F(ExprFixture, LiteralTypes) {
    // A dash means that the literal alone does not settle a type, as for a name, null or the
    // variant literal `m.T.V { }`. A plain struct literal gives its own type, and a string gives
    // KW_STRING with or without interpolation.
    const Case cases[] = {
        {"1", "KW_I64"},      {"1.5", "KW_F64"},    {"\"a\"", "KW_STRING"}, {"\"{x}\"", "KW_STRING"},
        {"#fff", "KW_COLOR"}, {"true", "KW_BOOL"},  {"P { a: 1 }", "P"},     {"m.T.V { }", "-"},
        {"x", "-"},           {"null", "-"},
    };
    for (const Case &c : cases) EXPECT_EQ(type_text(comp_var_literal_type(&p, node(c.src))), c.want) << c.src;
    // Built by hand to test the error kind directly. It yields an error type rather than null, so
    // callers can tell a broken expression from one without a known type, while a null expression
    // gives null.
    AstExpr err{};
    err.kind = EXPR_ERROR;
    EXPECT_EQ(type_text(comp_var_literal_type(&p, &err)), "<error>");
    EXPECT_EQ(comp_var_literal_type(&p, nullptr), nullptr);
}

TEST_F(ExprFixture, NameWithSuffix) {
    start("");
    // A start value that cannot be the right answer, so a length left unwritten would show.
    u32 len = 99;
    char *s = name_with_suffix(&p, "T", 1, "__run", 5, "__async", &len);
    // Comparing as a C string also checks that the result ends in a terminator, which the length
    // leaves out: 1 + 5 + 7 = 13.
    EXPECT_STREQ(s, "T__run__async");
    EXPECT_EQ(len, 13u);
}

}  // namespace
