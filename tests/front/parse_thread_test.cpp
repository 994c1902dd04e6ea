/*
 * Tests the parsing of thread declarations, thread bodies and calls into the threads module. A
 * test hands source text to the fixture, which readies the parser p, runs a parse function on it,
 * then reads the returned tree together with the flags in p and the messages in diags. Both p and
 * diags are shared fixture state that start renews, so they have to be checked before the next
 * source is started. Refusals are written as a source plus the expected position and message.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "front/parser.h"
#include "front/src_paths.h"
#include "module_fixture.h"

namespace {

struct Threads : ModuleTextFixture {
    // The module-level form with its attribute uses: `@a... thread NAME { ... }`, read the way
    // the module parser hands it over (the threads desugaring is not run).
    AstThread *declared(const std::string &src) {
        start(src);
        AstAttrUse *uses = nullptr;
        u32 count = parse_attr_uses(&p, &uses);
        // parse_attr_uses has to stop on the keyword, and parse_thread_decl takes over after it,
        // so the advance belongs between the two. A fatal ASSERT would not compile here, because
        // it returns without a value from a function that must return a pointer.
        EXPECT_EQ(p.tok.type, u32(TOK_KW_THREAD)) << src;
        advance(&p);
        return parse_thread_decl(&p, false, uses, count);
    }
    // A body from the thread's name.
    AstThread *body(const std::string &src) {
        start(src);
        // The last two arguments are the pool bounds, which come back as pool_min and pool_max.
        // Parsing starts at the name, so there is no @pool in front to take them from.
        return parse_thread_body(&p, false, 1, 1);
    }
};

// Turns the first match of needle into a position. The line is fixed at 1, so this suits sources
// without newlines only. In "thread { }" the "{" is at index 7, which gives "1:8". A needle that
// does not occur gives "1:0", since npos + 1 wraps to zero, so a mistyped needle shows up as a
// failed comparison.
std::string col(const std::string &src, const std::string &needle) {
    return "1:" + std::to_string(src.find(needle) + 1);
}

// Builds a case that expects exactly one diagnostic. The needle must be long enough to be unique:
// "thread X" finds the nested thread, where "thread" alone would match the outer one at column 1.
ErrorCase one(const std::string &src, const std::string &needle, const std::string &message) {
    return {src, {col(src, needle) + " " + message}};
}

TEST_F(Threads, Body) {
    AstThread *t = body("Worker { var n: i32 = 0; let k = 4; event done(r: i32); fn run() { } }");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(text_of(t->name, t->name_len), "Worker");
    EXPECT_EQ(t->pos.col, 1u);
    EXPECT_EQ(t->pool_min, 1u);
    EXPECT_EQ(t->pool_max, 1u);
    ASSERT_EQ(t->var_count, 2u);
    EXPECT_EQ(t->vars[0].mutable_, 1);
    EXPECT_NE(t->vars[0].init, nullptr);
    EXPECT_EQ(t->vars[1].mutable_, 0);
    ASSERT_NE(t->vars[1].type, nullptr);
    // `let k = 4` names no type, so the parser supplies one from the literal: an integer literal
    // makes the state an i64.
    EXPECT_EQ(t->vars[1].type->prim.prim, u32(TOK_KW_I64));
    EXPECT_EQ(t->vars[1].pos.col, 30u);  // the name
    ASSERT_EQ(t->event_count, 1u);
    EXPECT_EQ(t->events[0].pos.col, 37u);  // the `event` word
    EXPECT_EQ(t->events[0].param_count, 1u);
    ASSERT_NE(t->methods, nullptr);
    EXPECT_EQ(t->methods->next, nullptr);
    EXPECT_EQ(t->nested, nullptr);
    EXPECT_EQ(t->desugared, 0);
    EXPECT_EQ(p.thread_fn_depth, 0u);
    EXPECT_EQ(p.uses_threads, 0);  // the body alone does not; the declaration does
}

TEST_F(Threads, DeclarationsUseTheThreadsModule) {
    AstThread *t = declared("@pool(2, 8) thread Pool { }");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(t->pool_min, 2u);
    EXPECT_EQ(t->pool_max, 8u);
    EXPECT_EQ(p.uses_threads, 1);
    // The position noted is that of the thread's name, not of the attribute or the keyword:
    // "@pool(2, 8) " takes 12 characters and "thread " 7, so Pool starts at column 20.
    EXPECT_EQ(p.threads_pos.col, 20u);
    // One value is min and max; a later valid @pool replaces an earlier one.
    t = declared("@pool(3) @pool(1, 1024) thread P { }");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(t->pool_min, 1u);
    EXPECT_EQ(t->pool_max, 1024u);
    t = declared("@pool(1024) thread P { }");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pool_min, 1024u);
}

TEST_F(Threads, PoolAttributeRefusals) {
    const char *range = "@pool needs 1 <= min <= max (max at most 1024)";
    // The module-level form has one message for a bad range, a wrong number of arguments, an
    // argument that is no integer literal and a missing argument list. A single value is both
    // bounds, so 1025 breaks the maximum by itself. The nested form, tested in Messages, words
    // some of these differently.
    for (const char *src : {"@pool(0) thread P { }", "@pool(8, 2) thread P { }", "@pool(4, 2000) thread P { }",
                            "@pool(1025) thread P { }", "@pool() thread P { }", "@pool(1, 2, 3) thread P { }",
                            "@pool(x) thread P { }", "@pool(\"2\") thread P { }", "@pool(-1) thread P { }",
                            "@pool(2.0) thread P { }", "@pool thread P { }"}) {
        declared(src);
        // The error is placed at the thread's name, the token the parser stands on once the
        // keyword is consumed. Comparing the whole vector also rules out follow-up diagnostics.
        EXPECT_EQ(diags, std::vector<std::string>{col(src, "P {") + " " + range}) << src;
        EXPECT_EQ(p.failed, 1) << src;
    }
    // The attribute name has to match in full and without a qualifier: neither `m.pool` nor
    // `pools` passes for `pool`.
    for (const char *src : {"@tag thread P { }", "@m.pool(2) thread P { }", "@pools(2) thread P { }"}) {
        declared(src);
        EXPECT_EQ(diags, std::vector<std::string>{col(src, "P {") + " only @pool applies to a thread declaration"}) << src;
    }
}

TEST_F(Threads, Nested) {
    AstThread *t = body("Outer { @pool(3) thread Inner { } thread Plain { thread Deep { } } @pool(2, 4) thread Last { } }");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(diags.empty());
    // Direct children are linked through next in source order: Inner, Plain, Last. Deep hangs off
    // Plain's own nested list and does not appear in this one.
    const AstThread *inner = t->nested;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->pool_min, 3u);
    EXPECT_EQ(inner->pool_max, 3u);
    EXPECT_EQ(inner->pub, 0);
    const AstThread *plain = inner->next;
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->pool_min, 1u);  // the pending pool went to Inner alone
    ASSERT_NE(plain->nested, nullptr);
    const AstThread *last = plain->next;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->pool_min, 2u);
    EXPECT_EQ(last->pool_max, 4u);
    // A @pool may stand before other members as long as a nested thread follows at last.
    t = body("Outer { @pool(3) var x: i32 = 0; }");
    // The pending pool is found unused when the body ends, so column 34 is the closing brace and
    // not the @pool at column 9.
    EXPECT_EQ(diags, std::vector<std::string>{"1:34 @pool without a following nested thread"});
}

TEST_F(Threads, Messages) {
    // Numbering starts at 0, so states(33) ends with v32, the first declaration past the limit of
    // 32. The needles "var v32", "event e16" and ", p16" below rely on this.
    auto states = [](int n) { return joined(n, " ", [](int i) { return "var v" + std::to_string(i) + ": i32;"; }); };
    auto events = [](int n) { return joined(n, " ", [](int i) { return "event e" + std::to_string(i) + "();"; }); };
    auto params = [](int n) { return joined(n, ", ", [](int i) { return "p" + std::to_string(i) + ": i32"; }); };
    // Sits on three limits at once: 32 states, 15 + 1 = 16 events, and 16 parameters on the last
    // event.
    EXPECT_NE(body("T { " + states(32) + " " + events(15) + " event e(" + params(16) + "); }"), nullptr);
    // The streamed diags[0] is evaluated just when the expectation fails, which means diags has an
    // element to show.
    EXPECT_TRUE(diags.empty()) << diags[0];
    std::string many_states = "thread T { " + states(33) + " }";
    std::string many_events = "thread T { " + events(17) + " }";
    std::string many_params = "thread T { event e(" + params(17) + "); }";
    // These sources are whole declarations with the keyword, unlike those given to body. A missing
    // ';' is reported right after the previous token: in "thread T { var s: i32 }" that is column
    // 22, the space before the brace. For a parameter too many it is the comma in front of it.
    check_errors({
        one(many_states, "var v32", "too many thread state declarations (max 32)"),
        one(many_events, "event e16", "too many events (max 16)"),
        one(many_params, ", p16", "an event takes at most 16 parameters"),
        one("thread T { let s = f(); }", "; }", "thread state needs a type unless its initializer is a literal: `var name: T = ...;`"),
        one("thread T { var s; }", "; }", "thread state needs a type unless its initializer is a literal: `var name: T = ...;`"),
        one("thread T { var 5: i32; }", "5", "expected name"),
        one("thread T { var s: i32 }", " }", "expected ';'"),
        one("thread T { event (a: i32); }", "(", "expected event name"),
        one("thread T { event e a: i32); }", "a:", "expected '('"),
        one("thread T { event e(a i32); }", "i32", "expected ':'"),
        one("thread T { event e(a: i32,); }", ");", "expected parameter name"),
        one("thread T { event e(a: i32 b: i32); }", "b:", "expected ')'"),
        one("thread T { event e() }", " }", "expected ';'"),
        one("thread T { @pool(3) @pool(2) thread X { } }", "@pool(2)", "duplicate @pool"),
        one("thread T { @pool 3 }", "3", "expected '(' after @pool"),
        one("thread T { @pool(3 thread X { } }", "thread X", "expected ')'"),
        one("thread T { @pool(x) thread X { } }", "thread X", "@pool takes one or two integer literals"),
        one("thread T { @pool(2, y) thread X { } }", "thread X", "@pool takes one or two integer literals"),
        one("thread T { @pool(0) thread X { } }", "thread X", "@pool needs 1 <= min <= max (max at most 1024)"),
        one("thread T { @pool(5, 4) thread X { } }", "thread X", "@pool needs 1 <= min <= max (max at most 1024)"),
        {"thread T { @pool(3) fn f() { } }", {"1:32 @pool without a following nested thread"}},  // the closing brace
        one("thread T { @other }", "@", "only @pool and @vesk { } go inside a thread body"),
        one("thread T { struct S { } }", "struct", "unexpected token in thread body"),
        one("thread { }", "{", "expected thread name"),
        one("thread T ;", ";", "expected '{'"),
        one("thread T { thread { } }", "{ }", "expected thread name"),
    });
}

TEST_F(Threads, ReceiverIsSoft) {
    check_errors({{"thread T {\n  fn T.step(self) { }\n  fn U.again(self) { }\n  let s = f();\n}",
                   {"2:3 a thread's fn has no receiver: its state is the thread's `var`s",
                    "3:3 a thread's fn has no receiver: its state is the thread's `var`s",
                    "4:14 thread state needs a type unless its initializer is a literal: `var name: T = ...;`"}}});
}

TEST_F(Threads, FunctionsKnowTheyRunOnTheThread) {
    // @check_cancel is only for a thread's functions: it reads the depth the body raises.
    AstThread *t = body("T { fn f() { @check_cancel(); } }");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(diags.empty()) << diags[0];
    // The depth must return to zero after the body, or a function read later would count as one of
    // a thread's.
    EXPECT_EQ(p.thread_fn_depth, 0u);
}

TEST_F(Threads, CallsIntoTheThreadsModule) {
    start("x");
    SrcPos at = vesk_src_pos(arena, "m.vesk", 3, 7);
    // The element may stay null because the test compares the array's address and does not look
    // into it.
    AstExpr *args[1] = {nullptr};
    AstExpr *call = threads_call(&p, at, "check_cancel", nullptr, 0);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, u32(EXPR_CALL));
    EXPECT_EQ(call->call.arg_count, 0u);
    EXPECT_EQ(call->call.args, nullptr);
    EXPECT_EQ(call->call.arg_names, nullptr);
    const AstExpr *callee = call->call.callee;
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(callee->kind, u32(EXPR_FIELD));
    EXPECT_EQ(text_of(callee->field.name, callee->field.name_len), "check_cancel");
    ASSERT_NE(callee->field.object, nullptr);
    EXPECT_EQ(text_of(callee->field.object->ident.name, callee->field.object->ident.name_len), "__threads");
    // The element type is spelled out because the pointers differ in constness, and a plain braced
    // list of mixed types cannot be deduced. The three nodes have no source text of their own, so
    // they share the position passed in.
    for (const AstExpr *e : std::initializer_list<const AstExpr *>{call, callee, callee->field.object}) {
        EXPECT_EQ(e->pos.line, 3u);
        EXPECT_EQ(e->pos.col, 7u);
    }
    EXPECT_EQ(p.uses_threads, 1);
    EXPECT_EQ(p.threads_pos.line, 3u);
    // The first position that needed the module is kept; the argument array is taken as is.
    AstExpr *with = threads_call(&p, vesk_src_pos(arena, "m.vesk", 9, 1), "foreign_leave", args, 1);
    ASSERT_NE(with, nullptr);
    // The call node points at the caller's array instead of a copy, so that array has to live as
    // long as the node is used.
    EXPECT_EQ(with->call.args, args);
    EXPECT_EQ(with->call.arg_count, 1u);
    EXPECT_EQ(p.threads_pos.line, 3u);
}

TEST_F(Threads, DeepNestingStopsAtTheLimit) {
    const int n = 100000;
    // The braces balance, so depth is the one thing wrong with this source. The parser has to give
    // up and return null well before level 100000.
    AstModule *m = parse("thread T { " + repeat("thread T { ", n) + repeat("} ", n) + "}");
    EXPECT_EQ(m, nullptr);
    // One diagnostic in total, not one for each level being left. The check is fatal because the
    // next line indexes diags.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_NE(diags[0].find("nesting too deep"), std::string::npos) << diags[0];
}

}  // namespace
