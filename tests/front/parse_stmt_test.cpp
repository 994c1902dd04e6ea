/*
 * Checks how statements parse: the messages for broken ones, and the trees built for good ones,
 * among them the plain ifs, calls and blocks into which test statements such as @assert are
 * rewritten. Some tests parse a whole module through parse() or body(). Others call start() on a
 * bare piece of source, set mode fields of the Parser by hand, and then run parse_block() or
 * parse_stmt(); the order matters, since start() sets the parser up anew. Small helpers turn
 * linked lists and names into values that are easy to compare.
 */
#include "front/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

void collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

// The name a call calls, when its callee is a plain identifier.
std::string callee_of(const AstExpr *e) {
    // Null or an unexpected shape gives a marker text, so a wrong tree shows up as a failed
    // comparison that prints what was found.
    if (!e || e->kind != EXPR_CALL || !e->call.callee || e->call.callee->kind != EXPR_IDENT) return "<not a call>";
    return text(e->call.callee->ident.name, e->call.callee->ident.name_len);
}

std::string string_arg(const AstExpr *call, u32 i) {
    if (!call || call->kind != EXPR_CALL || i >= call->call.arg_count) return "<no argument>";
    const AstExpr *a = call->call.args[i];
    if (!a || a->kind != EXPR_STRING) return "<not a string>";
    return text(a->string_lit.text, a->string_lit.text_len);
}

// Follows the next links into a vector, so a test can check the count and index the statements.
// Null and kinds other than the two block kinds give an empty vector, so the size check has to
// come before an element is used. The nodes stay in the arena.
std::vector<const AstStmt *> stmts_of(const AstStmt *block) {
    std::vector<const AstStmt *> out;
    if (block && (block->kind == STMT_BLOCK || block->kind == STMT_VESK_BLOCK))
        for (const AstStmt *s = block->block.stmts; s; s = s->next) out.push_back(s);
    return out;
}

struct StmtFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    // Modes such as in_tests and in_test_block are set on this between start() and the parse.
    // FailAndSkip relies on start() clearing them: after its second start() it sets in_tests alone
    // and expects to be outside a test block.
    Parser p{};
    ~StmtFixture() override { vesk_arena_destroy(arena); }

    Scanner *scanner(const std::string &src) {
        // The scanner works on the stored copy, not on the caller's string, which may be a
        // temporary. Adding to a deque leaves earlier elements where they are, so pointers into
        // older texts stay valid.
        const std::string &kept = texts.emplace_back(src);
        return vesk_scanner_create(arena, kept.data(), kept.size(), "s.vesk");
    }
    AstModule *parse(const std::string &src, bool shader = false) {
        diags.clear();
        return parse_module(arena, scanner(src), collect, &diags, shader, PROFILE_T2, false);
    }
    // A parser over a block, for the modes the module level never sets on its own.
    void start(const std::string &src) {
        diags.clear();
        parser_init(&p, arena, scanner(src), collect, &diags);
    }
    // The statements of the first function's body.
    std::vector<const AstStmt *> body(const std::string &src) {
        AstModule *m = parse(src);
        EXPECT_NE(m, nullptr) << src;
        EXPECT_TRUE(diags.empty()) << src << "\n" << (diags.empty() ? "" : diags[0]);
        return m && m->functions ? stmts_of(m->functions->body) : std::vector<const AstStmt *>{};
    }
};

struct ErrorCase {
    std::string src;
    std::vector<std::string> want;
};

void check_errors(StmtFixture &f, const std::vector<ErrorCase> &cases, bool shader = false) {
    for (const ErrorCase &c : cases) {
        AstModule *m = f.parse(c.src, shader);
        EXPECT_EQ(m, nullptr) << c.src;
        EXPECT_EQ(f.diags, c.want) << c.src;
    }
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST_F(StmtFixture, SyntaxMessages) {
    check_errors(*this, {
        {"fn f() { const 5 = 1; }", {"1:16 expected constant name"}},
        {"fn f() { const X: i32; }", {"1:22 const requires an initializer"}},
        {"fn f() { const X = 1 }", {"1:21 expected ';'"}},
        {"fn f() { let x = 1\n  x = 2; }", {"1:19 expected ';'"}},
        {"fn f() { var 5; }", {"1:14 expected variable name"}},
        {"fn f() { let fn = 1; }", {"1:14 `fn` is a keyword: it can't name a variable"}},
        {"fn f() { if a { } }", {"1:13 expected '(' after 'if'"}},
        {"fn f() { if (a = b) { } }", {"1:16 '=' assigns; to compare, write '=='"}},
        {"fn f() { if (a) b; }", {"1:17 expected '{'"}},
        {"fn f() { if (a) { } else x; }", {"1:26 expected '{'"}},
        {"fn f() { if (a) { } else if b { } }", {"1:29 expected '(' after 'if'"}},
        {"fn f() { while a { } }", {"1:16 expected '(' after 'while'"}},
        {"fn f() { for x in y { } }", {"1:14 expected '(' after 'for'"}},
        {"fn f() { for (5 in y) { } }", {"1:15 expected loop variable"}},
        {"fn f() { for (x, 5 in y) { } }", {"1:18 expected index variable"}},
        {"fn f() { for (x y) { } }", {"1:17 expected 'in'"}},
        {"fn f() { for (x in y; { } }", {"1:21 expected ')'"}},
        {"fn f() { return 1 }", {"1:18 expected ';'"}},
        {"fn f() { break }", {"1:15 expected ';'"}},
        {"fn f() { continue x; }", {"1:18 expected ';'"}},
        {"fn f() { comptime while (x) { } }", {"1:19 expected 'for', 'if', or 'match' after 'comptime'"}},
        {"fn f() { comptime if x { } }", {"1:22 expected '(' after 'comptime if'"}},
        {"fn f() { comptime for x { } }", {"1:23 expected '(' after 'comptime for'"}},
        {"fn f() { comptime match x { } }", {"1:25 expected '(' after 'comptime match'"}},
        {"fn f() { comptime match (T) i32 => { } }", {"1:29 expected '{'"}},
        {"fn f() { comptime match (T) { 5 => { } } }", {"1:31 expected type name in comptime match arm"}},
        {"fn f() { comptime match (T) { i32 { } } }", {"1:35 expected '=>' in comptime match arm"}},
        {"fn f() { comptime match (T) { any => { } } }", {"1:31 expected type name in comptime match arm"}},
        {"fn f() { match x { } }", {"1:16 expected '(' after 'match'"}},
        {"fn f() { match (x) _ => { } }", {"1:20 expected '{'"}},
        {"fn f() { match (x) { A { 5 } => { } } }", {"1:26 expected binding name"}},
        {"fn f() { match (x) { A { a: 5 } => { } } }", {"1:29 expected binding alias"}},
        {"fn f() { match (x) { A { a, b } => { } } }", {"1:27 expected '}'"}},
        {"fn f() { match (x) { A { .. b } => { } } }", {"1:29 expected '}'"}},
        {"fn f() { match (x) { A.5 => { } } }", {"1:24 expected variant name in match pattern"}},
        {"fn f() { match (x) { A.B.5 => { } } }", {"1:26 expected variant name in match pattern"}},
        // A fourth dotted part is left for the '=>' check.
        {"fn f() { match (x) { A.B.C.D => { } } }", {"1:27 expected '=>' after match pattern"}},
        {"fn f() { match (x) { A { } } }", {"1:28 expected '=>' after match pattern"}},
        {"fn f() { match (x) { _ => { } }", {"1:8 '{' is never closed: expected '}' before the end of the file"}},
        {"fn f() { yield @go; }", {"1:17 expected '@label(name)' after 'yield'"}},
        {"fn f() { yield @label go; }", {"1:23 expected '(' after '@label'"}},
        {"fn f() { yield @label(5); }", {"1:23 expected the resume point's name"}},
        {"fn f() { yield @label(go; }", {"1:25 expected ')'"}},
        {"fn f() { yield @label(go) }", {"1:26 expected ';' after yield"}},
        {"fn f() { yield from g() }", {"1:24 expected ';' after yield"}},
        {"fn f() { fire 5(); }", {"1:15 expected event name"}},
        {"fn f() { fire go; }", {"1:17 expected '('"}},
        {"fn f() { fire go(1 2); }", {"1:20 expected ','"}},
        {"fn f() { fire go(1) }", {"1:20 expected ';'"}},
        {"fn f() { @uninitialized let x: i32; }", {"1:25 @uninitialized marks a var: `@uninitialized var buf: [N]T;`"}},
        {"fn f() { @fail \"x\"; }", {"1:10 @fail is only available in a #test region", "1:16 expected '(' after @fail"}},
        {"fn f() { @skip c; }", {"1:16 expected '(' after @skip"}},
        {"fn f() { @skip(c; }", {"1:17 expected ')'"}},
        {"fn f() { @assert c; }", {"1:18 expected '(' after @assert"}},
        {"fn f() { @assert(c) }", {"1:20 expected ';'"}},
        {"fn f() { @assert_err x; }",
         {"1:10 @assert_err is only available in a #test region", "1:22 expected '(' after @assert_err"}},
        {"fn f() { @assert_err(x); }",
         {"1:10 @assert_err is only available in a #test region",
          "1:23 @assert_err takes the expression and the error it must fail with: @assert_err(expr, Error.Variant)"}},
        {"fn f() { @assert_trap x; }",
         {"1:10 @assert_trap is only available in a #test region", "1:23 expected '(' after @assert_trap"}},
        {"fn f() { @assert_trap(x, \"boom\"); }",
         {"1:10 @assert_trap is only available in a #test region",
          "1:24 @assert_trap takes one expression (or a block): it checks that it traps, not the trap's message"}},
        {"fn f() { x + 1 }", {"1:15 expected ';'"}},
        {"fn f() { x += 1 }", {"1:16 expected ';'"}},
        {"fn f() { {", {"1:10 '{' is never closed: expected '}' before the end of the file"}},
    });
}

// Soft messages: each is delivered, parsing goes on, and the parse yields no module.
TEST_F(StmtFixture, SoftMessages) {
    const std::string target_names = "win64, linux, linux-arm64, macos, macos-arm64, orvo, uefi";
    const std::string not_literal =
        "@target is compared with a string literal naming a target (`@target == \"win64\"`), not a const, a "
        "variable or a call: a misspelt name can't hide behind one";
    // Messages come in source order. Errors in a pattern of a @target match point at the pattern
    // (3:14 for the misspelt name), but missing coverage points at the match itself and lists the
    // absent targets in the order of target_names: arms for win64, linux and macos leave four. A _
    // arm turns off the coverage check, not the check of the names.
    check_errors(*this, {
        {"fn f() {\n  yield 5;\n  yield;\n}", {"2:9 'yield x' is reserved for iterators: a coroutine passes values through fields"}},
        {"fn f() {\n  @target = \"x\";\n  @program += \"y\";\n  @notices() = z;\n}",
         {"2:3 @target can't be assigned: it is the build's target",
          "3:3 @program can't be assigned: it is the program's name",
          "4:3 @notices() can't be assigned: it is the program's notices"}},
        {"fn f() { @uninitialized var b: i32 = 1; }",
         {"1:10 an @uninitialized var has no initializer: drop @uninitialized, or the `= ...`"}},
        {"fn f() { @fail(\"no\"); }", {"1:10 @fail is only available in a #test region"}},
        {"fn f() { @assert_err(g(), E.Bad); }", {"1:10 @assert_err is only available in a #test region"}},
        {"fn f() { @assert_trap({ g(); }); }", {"1:10 @assert_trap is only available in a #test region"}},
        // @target checks: a name that is no target, a pattern that is no literal, coverage.
        {"fn f() {\n  match (@target) {\n    \"win64\", \"wni64\" => { }\n    K => { }\n    _ => { }\n  }\n}",
         {"3:14 no target 'wni64'; the targets are " + target_names, "4:5 " + not_literal}},
        {"fn f() {\n  match (@target) {\n    \"win64\" => { }\n    \"linux\", \"macos\" => { }\n  }\n}",
         {"2:3 a match on @target covers every target or has `_`: missing linux-arm64, macos-arm64, orvo, uefi"}},
        {"fn f() { match (@target) { } }",
         {"1:10 a match on @target covers every target or has `_`: missing " + target_names}},
        // The name shown is cut at 64 bytes.
        {"fn f() { match (@target) { \"" + std::string(70, 'x') + "\" => { } _ => { } } }",
         {"1:28 no target '" + std::string(64, 'x') + "'; the targets are " + target_names}},
        // Two soft messages, then a blocking one: all three are delivered.
        {"fn f() {\n  yield 1;\n  yield 2;\n  if x { }\n}",
         {"2:9 'yield x' is reserved for iterators: a coroutine passes values through fields",
          "3:9 'yield x' is reserved for iterators: a coroutine passes values through fields",
          "4:6 expected '(' after 'if'"}},
    });
}

TEST_F(StmtFixture, TargetMatchThatCoversEveryTargetIsQuiet) {
    AstModule *m = parse(
        "fn f() {\n  match (@target) {\n    \"win64\", \"linux\", \"linux-arm64\" => { }\n"
        "    \"macos\", \"macos-arm64\" => { }\n    \"orvo\" => { }\n    \"uefi\" => { }\n  }\n}");
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty()) << diags[0];
}

// An arm's body sees one set of bindings: a later pattern that binds other names (or none) is
// refused rather than leaving its names to outer variables of the same name.
TEST_F(StmtFixture, EveryPatternOfAnArmBindsTheSameNames) {
    const std::string refused =
        "every pattern of a match arm binds the same fields to the same names as its first pattern: give "
        "this pattern an arm of its own";
    // Each later pattern is compared with the first and reported at its own place, so two bad ones
    // give 1:34 and 1:43. Equal counts are not enough: x; x and x; y both bind two names, and each
    // name of the former is found in the latter, so the comparison must hold in both directions.
    check_errors(*this, {
        {"fn f() { match (s) { A { x }, B { y } => { use(y); } } }", {"1:31 " + refused}},
        {"fn f() { match (s) { A { x }, B => { } } }", {"1:31 " + refused}},
        {"fn f() { match (s) { A, B { y } => { } } }", {"1:25 " + refused}},
        {"fn f() { match (s) { A { x }, B { x: y } => { } } }", {"1:31 " + refused}},
        {"fn f() { match (s) { A { x; y }, B { x }, C { z } => { } } }",
         {"1:34 " + refused, "1:43 " + refused}},
        // A name written twice does not stand in for another one.
        {"fn f() { match (s) { A { x; x }, B { x; y } => { } } }", {"1:34 " + refused}},
        {"fn f() { match (s) { A { x; y }, B { x; x } => { } } }", {"1:34 " + refused}},
    });
    // Order does not matter, a renamed field matches when both field and name agree, and empty
    // braces equal no braces.
    for (const char *ok : {"fn f() { match (s) { A { x; y: v }, B { y: v; x } => { } } }",
                           "fn f() { match (s) { A, B, C => { } } }",
                           "fn f() { match (s) { A { }, B => { } } }"}) {
        std::vector<const AstStmt *> s = body(ok);
        ASSERT_EQ(s.size(), 1u) << ok;
        EXPECT_EQ(s[0]->kind, u32(STMT_MATCH));
    }
}

TEST_F(StmtFixture, MatchPatterns) {
    std::vector<const AstStmt *> s = body(
        "fn f() { match (v) {\n"
        "  Color.Red, m.Err.At => { }\n"
        "  Ok { value; .. } => { }\n"
        "  E { type: t; fn: g } => { }\n"
        "  -1, 2 => { }\n"
        "  _ => { }\n"
        "} }");
    ASSERT_EQ(s.size(), 1u);
    const AstStmt *m = s[0];
    ASSERT_EQ(m->match.arm_count, 5u);
    const AstMatchArm &a0 = m->match.arms[0];
    ASSERT_EQ(a0.pat_count, 2u);
    // The arm's own type and name repeat its first pattern; further patterns are read from pats.
    // In a dotted pattern the last part is the name and what stands before it is the type, so
    // m.Err.At splits into m.Err and At.
    EXPECT_EQ(text(a0.type, a0.type_len), "Color");
    EXPECT_EQ(text(a0.name, a0.name_len), "Red");
    EXPECT_EQ(text(a0.pats[1].type, a0.pats[1].type_len), "m.Err");
    EXPECT_EQ(text(a0.pats[1].name, a0.pats[1].name_len), "At");
    const AstExpr *v = a0.pats[1].value;
    ASSERT_EQ(v->kind, u32(EXPR_FIELD));
    EXPECT_EQ(text(v->field.name, v->field.name_len), "At");
    ASSERT_EQ(v->field.object->kind, u32(EXPR_FIELD));
    EXPECT_EQ(v->field.object->field.object->kind, u32(EXPR_IDENT));

    const AstMatchArm &a1 = m->match.arms[1];
    // The two dots set this flag and make no binding, so the count stays at 1. A binding without
    // an alias takes the field's name as its variable.
    EXPECT_EQ(a1.ignore_rest, 1);
    ASSERT_EQ(a1.binding_count, 1u);
    EXPECT_EQ(text(a1.bindings[0].as, a1.bindings[0].as_len), "value");
    EXPECT_EQ(a1.pats[0].braces, 1);

    const AstMatchArm &a2 = m->match.arms[2];
    ASSERT_EQ(a2.binding_count, 2u);
    EXPECT_EQ(text(a2.bindings[0].field, a2.bindings[0].field_len), "type");
    EXPECT_EQ(text(a2.bindings[0].as, a2.bindings[0].as_len), "t");
    EXPECT_EQ(text(a2.bindings[1].field, a2.bindings[1].field_len), "fn");

    const AstMatchArm &a3 = m->match.arms[3];
    // Value patterns have no type. The -1 is a unary minus over a literal, so its kind differs
    // from that of 2.
    EXPECT_EQ(a3.type, nullptr);
    ASSERT_EQ(a3.pat_count, 2u);
    EXPECT_EQ(a3.pats[0].value->kind, u32(EXPR_UNARY));
    EXPECT_EQ(a3.pats[1].value->kind, u32(EXPR_INT));

    const AstMatchArm &a4 = m->match.arms[4];
    // The catch-all arm is marked by _ in both type and name and has no value expression, so code
    // that walks the patterns has to expect a null value.
    EXPECT_EQ(text(a4.type, a4.type_len), "_");
    EXPECT_EQ(text(a4.name, a4.name_len), "_");
    EXPECT_EQ(a4.pats[0].value, nullptr);

    s = body("fn f() { match (v) { } }");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]->match.arms, nullptr);
    EXPECT_EQ(s[0]->match.arm_count, 0u);
}

TEST_F(StmtFixture, BindingAndArmLimits) {
    auto bindings = [](int n) {
        std::string s = "fn f() { match (v) { A { ";
        for (int i = 0; i < n; i++) s += "b" + std::to_string(i) + "; ";
        return s + "} => { } } }";
    };
    std::vector<const AstStmt *> s = body(bindings(32));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]->match.arms[0].binding_count, 32u);
    // b32 is the 33rd name: 25 characters come before b0, ten names take 4 each and twenty-two
    // take 5, so it starts at index 175 and the message is at column 176.
    std::string over = bindings(33);
    check_errors(*this, {{over, {"1:" + std::to_string(over.find("b32") + 1) + " too many bindings in a match pattern"}}});

    auto ct_arms = [](int n) { return "fn f() { comptime match (T) { " + repeat("i32 => { } ", n) + "} }"; };
    s = body(ct_arms(64));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]->ct_match.arm_count, 64u);
    std::string too_many = ct_arms(65);
    // 30 characters come before the first arm and each arm takes 11, so the 65th arm starts at
    // column 30 + 64 * 11 + 1 = 735.
    check_errors(*this, {{too_many, {"1:" + std::to_string(30 + 64 * 11 + 1) + " comptime match: too many arms"}}});

    // Sixteen names end an arm's list; a seventeenth meets the '=>' check.
    std::string names16 = "fn f() { comptime match (T) { " + repeat("u8, ", 15) + "u8 => { } } }";
    s = body(names16);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]->ct_match.arms[0].type_count, 16u);
    std::string names17 = "fn f() { comptime match (T) { " + repeat("u8, ", 16) + "u8 => { } } }";
    // The sixteenth name starts at index 30 + 15 * 4 = 90 and fills columns 91 and 92, so the
    // error is on the comma after it at column 93: that comma is not taken as part of the list.
    check_errors(*this, {{names17, {"1:" + std::to_string(30 + 15 * 4 + 3) + " expected '=>' in comptime match arm"}}});
}

TEST_F(StmtFixture, ComptimeMatchArms) {
    std::vector<const AstStmt *> s = body("fn f() { comptime match (T) { i32, Point, color => { } _ => { } } }");
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0]->kind, u32(STMT_CT_MATCH));
    ASSERT_EQ(s[0]->ct_match.arm_count, 2u);
    const AstCtMatchArm &a = s[0]->ct_match.arms[0];
    ASSERT_EQ(a.type_count, 3u);
    EXPECT_EQ(text(a.types[0], a.type_lens[0]), "i32");
    EXPECT_EQ(text(a.types[1], a.type_lens[1]), "Point");
    EXPECT_EQ(text(a.types[2], a.type_lens[2]), "color");
    EXPECT_EQ(s[0]->ct_match.arms[1].type_count, 0u);
}

TEST_F(StmtFixture, FireArguments) {
    auto fire = [](int n) {
        std::string s = "fn f() { fire go(";
        for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
        return s + "); }";
    };
    std::vector<const AstStmt *> s = body(fire(16));
    ASSERT_EQ(s.size(), 1u);
    const AstExpr *c = s[0]->expr.expr;
    // The statement is rewritten as a call of a function named after the event, go giving
    // __fire_go. The call takes the statement's position and its callee the name's, so the two can
    // be told apart in a message.
    EXPECT_EQ(callee_of(c), "__fire_go");
    EXPECT_EQ(c->call.arg_count, 16u);
    EXPECT_EQ(c->call.callee->pos.col, 15u);  // the name's position
    EXPECT_EQ(c->pos.col, 10u);               // the statement's
    std::string over = fire(17);
    // The comma before the seventeenth argument is accepted, and ')' is then wanted where 16
    // stands. The + 3 steps over the comma and the blank and turns an index into a column.
    check_errors(*this, {{over, {"1:" + std::to_string(over.find(", 16") + 3) + " expected ')'"}}});

    // In a thread's function the event becomes the first argument of __tfire.
    start("{ fire done(1, 2); }");
    // Set after start(), so that parsing the block sees it. The two written arguments follow the
    // event, which makes three; the parser also notes that threads are used and where, here the
    // column of the word fire.
    p.thread_fn_depth = 1;
    AstStmt *b = parse_block(&p);
    EXPECT_TRUE(diags.empty());
    ASSERT_EQ(stmts_of(b).size(), 1u);
    c = stmts_of(b)[0]->expr.expr;
    EXPECT_EQ(callee_of(c), "__tfire");
    ASSERT_EQ(c->call.arg_count, 3u);
    EXPECT_EQ(c->call.args[0]->kind, u32(EXPR_IDENT));
    EXPECT_EQ(text(c->call.args[0]->ident.name, c->call.args[0]->ident.name_len), "done");
    EXPECT_EQ(p.uses_threads, 1);
    EXPECT_EQ(p.threads_pos.col, 3u);
}

TEST_F(StmtFixture, ReturnInATestBlockGivesZero) {
    for (bool test_block : {false, true}) {
        start("{ return; }");
        p.in_tests = 1;
        p.in_test_block = test_block;
        std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
        ASSERT_EQ(s.size(), 1u);
        const AstExpr *v = s[0]->return_.value;
        // Outside the test block a bare return keeps its null value. In the block the parser
        // supplies an int literal 0 at the position of the return, a value distinct from the -1 of
        // a failed assertion and the -2 of a skip checked further down.
        if (!test_block) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, u32(EXPR_INT));
        EXPECT_EQ(v->int_lit.value, 0);
        EXPECT_EQ(v->pos.col, 3u);
    }
}

// The last two statements of a failed assertion: where it failed, then the way out.
void expect_fail_end(const AstStmt *at, bool test_block, const std::string &where) {
    // An ASSERT in a helper leaves the helper alone, and the calling test goes on. The statement
    // passed in is the one after the report, with exactly one more expected behind it.
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(callee_of(at->expr.expr), "__vkt_at");
    EXPECT_EQ(string_arg(at->expr.expr, 0), where);
    const AstStmt *out = at->next;
    ASSERT_NE(out, nullptr);
    // A test block can end itself with return -1. In a helper fn a return would merely go back to
    // the caller, so the way out is a call of __vkt_abort.
    if (test_block) {
        ASSERT_EQ(out->kind, u32(STMT_RETURN));
        EXPECT_EQ(out->return_.value->int_lit.value, -1);
    } else {
        EXPECT_EQ(callee_of(out->expr.expr), "__vkt_abort");
    }
    EXPECT_EQ(out->next, nullptr);
}

TEST_F(StmtFixture, AssertBecomesACallOfTheTestRuntime) {
    // The field fn names the runtime function expected to report the failure: the comparisons go
    // to the _cmp one, except that the comparison with null goes to the plain one. The text is the
    // source from the expression's first character up to the ')', so blanks and comments before
    // the ')' are kept while leading blanks are dropped.
    struct Case {
        const char *src;
        const char *fn;
        const char *text;
    } cases[] = {
        {"{ @assert(a == b); }", "__vkt_assert_fail_cmp", "a == b"},
        {"{ @assert(a >= b + 1); }", "__vkt_assert_fail_cmp", "a >= b + 1"},
        {"{ @assert(p == null); }", "__vkt_assert_fail", "p == null"},
        {"{ @assert(ok); }", "__vkt_assert_fail", "ok"},
        {"{ @assert( x  ); }", "__vkt_assert_fail", "x  "},
        {"{ @assert(a /* why */ && b /* c */); }", "__vkt_assert_fail", "a /* why */ && b /* c */"},
    };
    for (bool test_block : {false, true}) {
        for (const Case &c : cases) {
            start(c.src);
            p.in_tests = 1;
            p.in_test_block = test_block;
            std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
            ASSERT_TRUE(diags.empty()) << c.src;
            ASSERT_EQ(s.size(), 1u);
            const AstStmt *st = s[0];
            // @assert(c) turns into if (!c) { report; place; way out }, with no else, and it takes
            // the position of the '@'.
            ASSERT_EQ(st->kind, u32(STMT_IF)) << c.src;
            EXPECT_EQ(st->pos.col, 3u);
            EXPECT_EQ(st->if_.cond->kind, u32(EXPR_UNARY));
            EXPECT_EQ(st->if_.cond->unary.op, u32(TOK_BANG));
            EXPECT_EQ(st->if_.else_, nullptr);
            std::vector<const AstStmt *> then = stmts_of(st->if_.then);
            ASSERT_EQ(then.size(), 3u) << c.src;
            EXPECT_EQ(callee_of(then[0]->expr.expr), c.fn) << c.src;
            EXPECT_EQ(string_arg(then[0]->expr.expr, 0), c.text) << c.src;
            expect_fail_end(then[1], test_block, "s.vesk:1");
        }
    }
    // Outside test code and in the compile-time code of a test region: a compile-time assertion.
    for (int mode = 0; mode < 2; mode++) {
        start("{\n @assert(a == b); }");
        // The first turn has both flags off, the second has both on. In either case the body is a
        // single call without arguments: no text, no place and no way out.
        p.in_tests = mode;
        p.in_test_fn = mode;
        std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
        ASSERT_EQ(s.size(), 1u);
        std::vector<const AstStmt *> then = stmts_of(s[0]->if_.then);
        ASSERT_EQ(then.size(), 1u);
        EXPECT_EQ(callee_of(then[0]->expr.expr), "__vkt_assert_code");
        EXPECT_EQ(then[0]->expr.expr->call.arg_count, 0u);
    }
}

TEST_F(StmtFixture, FailAndSkip) {
    start("{\n  @fail(\"bad\");\n  @skip(slow);\n}");
    p.in_tests = 1;
    p.in_test_block = 1;
    std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
    ASSERT_TRUE(diags.empty());
    ASSERT_EQ(s.size(), 2u);
    // @fail has no condition, so its three statements are wrapped in a block and still count as
    // one statement of the list. @skip(slow) becomes an if whose body returns -2.
    ASSERT_EQ(s[0]->kind, u32(STMT_BLOCK));
    EXPECT_EQ(s[0]->pos.line, 2u);
    EXPECT_EQ(s[0]->pos.col, 3u);
    std::vector<const AstStmt *> fail = stmts_of(s[0]);
    ASSERT_EQ(fail.size(), 3u);
    EXPECT_EQ(callee_of(fail[0]->expr.expr), "__vkt_fail");
    EXPECT_EQ(string_arg(fail[0]->expr.expr, 0), "bad");
    expect_fail_end(fail[1], true, "s.vesk:2");

    ASSERT_EQ(s[1]->kind, u32(STMT_IF));
    EXPECT_EQ(s[1]->if_.cond->kind, u32(EXPR_IDENT));
    std::vector<const AstStmt *> skip = stmts_of(s[1]->if_.then);
    ASSERT_EQ(skip.size(), 1u);
    EXPECT_EQ(skip[0]->return_.value->int_lit.value, -2);

    // @skip belongs in the test block itself; outside test code nothing is said.
    start("{ @skip(slow); }");
    p.in_tests = 1;
    parse_block(&p);
    EXPECT_EQ(diags, std::vector<std::string>{
                         "1:3 @skip skips the test it is written in: write it in the test block, not in a helper fn"});
    EXPECT_EQ(p.failed, 1);
    start("{ @skip(slow); }");
    parse_block(&p);
    EXPECT_TRUE(diags.empty());
}

TEST_F(StmtFixture, AssertErr) {
    start("{ @assert_err(parse(s), E.Bad ); }");
    p.in_tests = 1;
    std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
    ASSERT_TRUE(diags.empty());
    ASSERT_EQ(s.size(), 1u);
    // @assert_err(parse(s), E.Bad) becomes a block of three: a flag that starts false, the
    // expression with a handler for its error, and a check after it. The handler reports a wrong
    // error and leaves, or sets the flag for the right one; the final if deals with an expression
    // that did not fail.
    std::vector<const AstStmt *> b = stmts_of(s[0]);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(b[0]->kind, u32(STMT_VAR));
    EXPECT_EQ(text(b[0]->var.name, b[0]->var.name_len), "__assert_err_hit");
    EXPECT_EQ(b[0]->var.type->prim.prim, u32(TOK_KW_BOOL));
    EXPECT_EQ(b[0]->var.init->bool_lit.value, 0);

    const AstExpr *handled = b[1]->expr.expr;
    ASSERT_EQ(handled->kind, u32(EXPR_OR_BLOCK));
    EXPECT_EQ(callee_of(handled->or_block.expr), "parse");
    std::vector<const AstStmt *> h = stmts_of(handled->or_block.block);
    ASSERT_EQ(h.size(), 2u);
    ASSERT_EQ(h[0]->kind, u32(STMT_IF));
    EXPECT_EQ(h[0]->if_.cond->binary.op, u32(TOK_BANGEQ));
    std::vector<const AstStmt *> wrong = stmts_of(h[0]->if_.then);
    ASSERT_EQ(wrong.size(), 3u);
    const AstExpr *report = wrong[0]->expr.expr;
    EXPECT_EQ(callee_of(report), "__vkt_assert_err_fail");
    // The first text covers both arguments as written, up to the closing ')', and the second
    // starts at the error alone; the blank before the ')' is in both. The third argument is an
    // identifier here, while the last check passes the literal "success".
    EXPECT_EQ(string_arg(report, 0), "parse(s), E.Bad ");
    EXPECT_EQ(string_arg(report, 1), "E.Bad ");
    EXPECT_EQ(report->call.args[2]->kind, u32(EXPR_IDENT));
    expect_fail_end(wrong[1], false, "s.vesk:1");
    // This stands after the if, whose body ends in the abort, so the flag is set just when the
    // error was the expected one.
    ASSERT_EQ(h[1]->kind, u32(STMT_ASSIGN));
    EXPECT_EQ(h[1]->assign.op, u32(TOK_EQ));
    EXPECT_EQ(h[1]->assign.value->bool_lit.value, 1);

    ASSERT_EQ(b[2]->kind, u32(STMT_IF));
    std::vector<const AstStmt *> missed = stmts_of(b[2]->if_.then);
    ASSERT_EQ(missed.size(), 3u);
    EXPECT_EQ(string_arg(missed[0]->expr.expr, 2), "success");
}

TEST_F(StmtFixture, AssertTrap) {
    for (const char *src : {"{ @assert_trap(a[9]); }", "{ @assert_trap({ a[9]; }); }"}) {
        start(src);
        p.in_tests = 1;
        p.in_test_block = 1;
        std::vector<const AstStmt *> s = stmts_of(parse_block(&p));
        ASSERT_TRUE(diags.empty()) << src;
        std::vector<const AstStmt *> b = stmts_of(s[0]);
        // The statement becomes two ifs in a row: the first tests a call of __vkt_trap_begin and
        // holds the code that should trap, the second tests __vkt_trap_end and holds the report
        // for code that did not.
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(callee_of(b[0]->if_.cond->binary.left), "__vkt_trap_begin");
        std::vector<const AstStmt *> run = stmts_of(b[0]->if_.then);
        ASSERT_EQ(run.size(), 1u);
        // The opening brace and blank take 2 characters and '@assert_trap(' 13 more, so index 15
        // is the first character of the argument. A brace there means the block form, which stays
        // a block instead of becoming an expression statement.
        bool is_block = src[15] == '{';
        EXPECT_EQ(run[0]->kind, u32(is_block ? STMT_BLOCK : STMT_EXPR));
        EXPECT_EQ(callee_of(b[1]->if_.cond->binary.left), "__vkt_trap_end");
        std::vector<const AstStmt *> check = stmts_of(b[1]->if_.then);
        ASSERT_EQ(check.size(), 3u);
        EXPECT_EQ(callee_of(check[0]->expr.expr), "__vkt_assert_fail");
        EXPECT_EQ(string_arg(check[0]->expr.expr, 0),
                  std::string("expected trap: ") + (is_block ? "{ a[9]; }" : "a[9]"));
        expect_fail_end(check[1], true, "s.vesk:1");
    }
}

TEST_F(StmtFixture, SharedMemoryInShaders) {
    AstModule *m = parse("fn f() { shared tile: [256]f32; }", true);
    ASSERT_NE(m, nullptr) << diags[0];
    const AstStmt *s = m->functions->body->block.stmts;
    EXPECT_EQ(s->kind, u32(STMT_VAR));
    EXPECT_EQ(s->var.shared, 1);
    EXPECT_EQ(s->var.uninitialized, 1);
    const std::string rule =
        "shared memory has its type written and no initializer: `shared tile: [256]f32;` (it starts unset: "
        "write it, then gpu.barrier())";
    // An initializer breaks the rule with or without a type, and both lines are reported in one
    // parse, each at its own shared.
    check_errors(*this, {{"fn f() {\n  shared a = 1;\n  shared b: i32 = 2;\n}", {"2:3 " + rule, "3:3 " + rule}}}, true);
    // Elsewhere, and without a name after it, `shared` is an ordinary name.
    m = parse("fn f() { shared = 1; shared(); }", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->functions->body->block.stmts->kind, u32(STMT_ASSIGN));
    // Outside shader code shared is read as an expression of one name in columns 10 to 15, so a
    // ';' is missed at column 16.
    check_errors(*this, {{"fn f() { shared tile: i32; }", {"1:16 expected ';'"}}});
}

TEST_F(StmtFixture, HandlerValue) {
    start("x }");
    p.in_or_handler = 1;
    AstStmt *s = parse_stmt(&p);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(s->kind, u32(STMT_EXPR));
    // A last expression without ';' is the handler's value. in_or_handler is cleared on the way,
    // so statements nested inside do not inherit the right to leave out the ';': in if (c) { x }
    // the error is at column 11, just past x.
    EXPECT_EQ(p.handler_value, 1);
    EXPECT_EQ(p.in_or_handler, 0);

    // An assignment still needs its ';', and only the handler's own statement may end without one.
    start("x = 1 }");
    p.in_or_handler = 1;
    parse_stmt(&p);
    EXPECT_EQ(diags, std::vector<std::string>{"1:6 expected ';'"});
    start("if (c) { x } }");
    p.in_or_handler = 1;
    parse_stmt(&p);
    EXPECT_EQ(diags, std::vector<std::string>{"1:11 expected ';'"});
}

TEST_F(StmtFixture, AfterAStopNothingIsConsumed) {
    start("let x = 1;");
    p.stop = 1;
    AstStmt *s = parse_stmt(&p);
    EXPECT_EQ(s->kind, u32(STMT_EXPR));
    // The caller still gets a statement, not null, but one with a null expression. The current
    // token stays at let, so a loop over statements cannot count on progress once stop is set.
    EXPECT_EQ(s->expr.expr, nullptr);
    EXPECT_EQ(p.tok.type, u32(TOK_KW_LET));
}

// Hostile nesting stops with the framework's message instead of exhausting the stack.
TEST_F(StmtFixture, DeepNestingIsRefused) {
    struct Case {
        std::string src;
        std::string opener;  // the repeated piece whose n-th copy is too deep
    };
    // Far beyond the limit, whose value the test does not state: it looks for the fixed part of
    // the message and not for a column.
    const int n = 2000;
    std::vector<Case> cases = {
        {"fn f() " + repeat("{ ", n) + repeat("} ", n), "{ "},
        {"fn f() { " + repeat("defer ", n) + "x(); }", "defer "},
        {"fn f() { " + repeat("if (a) { ", n) + repeat("} ", n) + "}", "if (a) { "},
        {"fn f() { " + repeat("match (a) { _ => { ", n) + repeat("} } ", n) + "}", "match (a) { _ => { "},
        {"fn f() { " + repeat("comptime for (x in y) { ", n) + repeat("} ", n) + "}", "comptime for (x in y) { "},
    };
    for (const Case &c : cases) {
        AstModule *m = parse(c.src);
        EXPECT_EQ(m, nullptr);
        // The closing pieces left over after the stop must not add messages of their own.
        ASSERT_EQ(diags.size(), 1u) << c.opener;
        EXPECT_NE(diags[0].find(" nesting too deep"), std::string::npos) << c.opener << ": " << diags[0];
    }
    // What people write stays far below the limit.
    EXPECT_NE(parse("fn f() { " + repeat("if (a) { ", 60) + repeat("} ", 60) + "}"), nullptr);
}

TEST_F(StmtFixture, ElseIfChainsNest) {
    std::vector<const AstStmt *> s = body("fn f() { if (a) { } else if (b) { } else if (c) { } else { x(); } }");
    ASSERT_EQ(s.size(), 1u);
    // An else if is held directly as an if in else_, with no block around it, so three conditions
    // take two steps to reach the last if. The final else is the block with the call.
    const AstStmt *chain = s[0];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(chain->if_.else_->kind, u32(STMT_IF));
        chain = chain->if_.else_;
    }
    ASSERT_EQ(chain->if_.else_->kind, u32(STMT_BLOCK));
    EXPECT_EQ(stmts_of(chain->if_.else_).size(), 1u);
}

}  // namespace
