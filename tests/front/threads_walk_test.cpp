/*
 * Checks the walk over the bodies of thread fns: which names it rewrites, which locals and fan
 * calls it refuses, and what the functions it generates are called. A source goes through `parse`,
 * which runs the early pass; then `find_fn` fetches a generated function by its joined name, such
 * as `T__f`, or `first_error` gives the first refusal. Threads that hold a compile-time block are
 * left alone by `parse` and need a call of `vesk_threads_desugar_late` on the same module. Many
 * refusals share the text of `kThread`, whose length fixes the line numbers they expect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "front/parser.h"
#include "front/src_paths.h"
#include "front/threads.h"

namespace {

// Lives in the unnamed namespace, as do the fixture and `find_fn`, so helpers of the same name in
// another test file cause no clash when both are linked into one program.
void collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

// Has no desugaring context of its own: the tests here go through `parse` or the public late pass,
// so what they see is what a user's source would produce.
struct WalkFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // Keeps the text of each parse alive and in place until the fixture goes, because the trees
    // are looked at long after `parse` has returned.
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    ~WalkFixture() override { vesk_arena_destroy(arena); }

    AstModule *parse(const std::string &src) {
        diags.clear();
        const std::string &kept = texts.emplace_back(src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "w.vesk");
        return vesk_parse(arena, s, collect, &diags);
    }
    // Expects the parse to fail. Later messages are ignored, and "(none)" stands for a parse that
    // gave no message, so the comparison in the test fails with readable text.
    std::string first_error(const std::string &src) {
        AstModule *m = parse(src);
        EXPECT_EQ(m, nullptr) << src;
        return diags.empty() ? "(none)" : diags[0];
    }
};

AstFn *find_fn(AstModule *m, const char *name) {
    for (AstFn *f = m->functions; f; f = f->next)
        if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
    return nullptr;
}

// A thread with a member of every kind; each case adds one fn.
const char *const kThread =
    "thread T {\n"
    "    var x: i32 = 0;\n"
    "    event ping(n: i32);\n"
    "    fn work() {}\n"
    "    thread pieces {\n"
    "        fn piece(a: i32) -> i64 { return 1; }\n"
    "        fn pair(a: i32, b: i32) -> i64 { return 1; }\n"
    "        fn none() -> i64 { return 1; }\n"
    "        fn quiet(a: i32) {}\n"
    "        fn odd(a: *component []) -> i64 { return 1; }\n"
    "        fn odd_result(a: i32) -> *component [] { return null; }\n"
    "    }\n";

TEST_F(WalkFixture, LocalsCannotHideMembers) {
    const struct {
        const char *fn;
        const char *want;
    } cases[] = {
        {"    fn f(x: i32) {}\n", "13:5 'x' is a state of thread 'T': a local of its fns can't take the name (rename the local)"},
        {"    fn f() { let ping = 1; }\n",
         "13:14 'ping' is a event of thread 'T': a local of its fns can't take the name (rename the local)"},
        {"    fn f() { for (work in 0..2) {} }\n",
         "13:14 'work' is a fn of thread 'T': a local of its fns can't take the name (rename the local)"},
        {"    fn f() { var pieces = 1; }\n",
         "13:14 'pieces' is a nested thread of thread 'T': a local of its fns can't take the name (rename the local)"},
    };
    for (const auto &c : cases) EXPECT_EQ(first_error(std::string(kThread) + c.fn + "}\n"), c.want) << c.fn;
}

TEST_F(WalkFixture, AnOrBlocksErrHidesAMemberNamedErr) {
    // The source writes no local called `err`; the `or` block brings it in. The position is
    // therefore the start of `g() or`, column 22.
    EXPECT_EQ(first_error("thread T {\n    var err: i32 = 0;\n    fn f() { let y = g() or { return; }; }\n}\n"),
              "3:22 'err' is a state of thread 'T': a local of its fns can't take the name (rename the local)");
}

TEST_F(WalkFixture, FanRefusals) {
    // The piece itself fills the first parameter, so the counts in the messages leave it out:
    // `piece(a)` takes 0 further arguments and `pair(a, b)` takes 1. A fn that takes no parameter
    // has no place for the piece and is refused.
    const struct {
        const char *body;
        const char *want;
    } cases[] = {
        {"xs @fan(split(2)) |> other(1)",
         "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is `<nested>.<fn>`, a fn of a "
         "thread nested in 'T' (such as 'pieces')"},
        {"xs @fan(split(2)) |> pieces.missing()", "thread 'pieces' has no fn 'missing'"},
        {"xs @fan(split(2)) |> pieces.pair(b: 1)",
         "the fn after `@fan(...) |>` takes its arguments after the piece in order, not by name"},
        {"xs @fan(split(2)) |> pieces.none()",
         "'pieces.none' takes no parameter: the fn after `@fan(...) |>` takes each piece as its first"},
        {"xs @fan(split(2)) |> pieces.piece(1)", "'pieces.piece' takes 0 arguments after the piece, 1 given"},
        {"xs @fan(split(2)) |> pieces.pair()", "'pieces.pair' takes 1 argument after the piece, 0 given"},
        {"xs @fan(split(2)) |> pieces.odd", "parameter 'a' of 'pieces.odd' has a type a fan piece cannot carry"},
        {"xs @fan(split(2)) |> pieces.quiet",
         "'pieces.quiet' returns nothing: @fan collects each piece's result into a slice, so the fn after "
         "`@fan(...) |>` returns a value"},
        {"xs @fan(split(2)) |> pieces.odd_result", "'pieces.odd_result' returns a type a fan cannot collect"},
    };
    for (const auto &c : cases) {
        std::string src = std::string(kThread) + "    fn f(xs: []i32) { let r = " + c.body + "; }\n}\n";
        // The expected position is the same for all bodies: each begins with `xs` at column 31, so
        // `@fan` is at column 34, and the refusal is reported there even when the fault lies in
        // the fn after `|>`.
        EXPECT_EQ(first_error(src), std::string("13:34 ") + c.want) << c.body;
    }
    // With no nested thread there is no name to suggest, so the message ends by saying how to add
    // one.
    EXPECT_EQ(first_error("thread L {\n    fn f(xs: []i32) { let r = xs @fan(split(2)) |> p.f(); }\n}\n"),
              "2:34 @fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is `<nested>.<fn>`, a "
              "fn of a thread nested in 'L', which has none (nest a `thread pieces { fn piece(...) }` in it)");
}

// The initialiser is walked before the name is declared: it still reads the state variable,
// and the refusal names the local. (A compile-time block leaves the thread to the late pass,
// so the tree can be looked at after the refusal.)
TEST_F(WalkFixture, AnInitialiserSeesTheMemberItsLocalWouldHide) {
    AstModule *m = parse("thread T {\n    var x: i32 = 0;\n    fn f() { let x = x + 1; }\n    @vesk { }\n}\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // Shows that the early pass left the thread alone; otherwise the refusal would already have
    // come from `parse`, which would have returned null.
    EXPECT_FALSE(m->threads->desugared);
    EXPECT_FALSE(vesk_threads_desugar_late(arena, m, collect, &diags));
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0], "3:14 'x' is a state of thread 'T': a local of its fns can't take the name (rename the local)");
    // The rewritten body begins with a statement the user did not write, so the `let` is the
    // second one. Its value `x + 1` has become a field read through `__st`, even though the local
    // was refused.
    const AstStmt *let = find_fn(m, "T__f")->body->block.stmts->next;
    const AstExpr *x = let->let.init->binary.left;
    ASSERT_EQ(x->kind, u32(EXPR_FIELD));
    EXPECT_EQ(std::string(x->field.object->ident.name), "__st");
}

TEST_F(WalkFixture, NestedFnsAndLocalsOfTheirName) {
    AstModule *m = parse(
        "thread T {\n"
        "    fn f() { inner.go(1); }\n"
        "    thread inner { fn go(n: i32) {} }\n"
        "}\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // The name `inner.go` is a field access in the source and a single identifier afterwards, made
    // by joining the thread names and the fn name with "__".
    const AstExpr *call = find_fn(m, "T__f")->body->block.stmts->expr.expr;
    ASSERT_EQ(call->call.callee->kind, u32(EXPR_IDENT));
    EXPECT_EQ(std::string(call->call.callee->ident.name, call->call.callee->ident.name_len), "T__inner__go");
    EXPECT_NE(find_fn(m, "T__inner__go"), nullptr);
    // The fn of the outer thread gets an `__async` companion; the one of the nested thread does
    // not.
    EXPECT_EQ(find_fn(m, "T__inner__go__async"), nullptr);
    EXPECT_NE(find_fn(m, "T__f__async"), nullptr);
}

// Fan functions are numbered in the order the run meets them, passing over a number whose name
// a fn of the thread or of the module already has.
TEST_F(WalkFixture, FanFunctionsTakeNoNameAlreadyGiven) {
    // The fn `fan0` of thread T becomes `T__fan0`, and the module declares `T__fan1` itself. Both
    // numbers are passed over, so the two fans get 2 and 3, in the order they stand in the body.
    AstModule *m = parse(
        "fn T__fan1() {}\n"
        "thread T {\n"
        "    fn fan0() {}\n"
        "    fn many(xs: []i32) -> []i64 {\n"
        "        let a = xs @fan(split(2)) |> pieces.piece;\n"
        "        return xs @fan(split(3)) |> pieces.piece;\n"
        "    }\n"
        "    thread pieces { fn piece(a: i32) -> i64 { return 1; } }\n"
        "}\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // T has no state and no thread-local is read, so nothing is put in front and the first
    // statement is the user's `let`.
    const AstStmt *let = find_fn(m, "T__many")->body->block.stmts;
    const AstExpr *first = let->let.init->call.callee, *second = let->next->return_.value->call.callee;
    EXPECT_EQ(std::string(first->ident.name, first->ident.name_len), "T__fan2");
    EXPECT_EQ(std::string(second->ident.name, second->ident.name_len), "T__fan3");
    u32 fan0 = 0;
    // Adds 1 for each function named exactly `T__fan0`, which is 7 characters long. A second one
    // would mean that a fan had taken the name of the user's fn.
    for (AstFn *f = m->functions; f; f = f->next) fan0 += f->name_len == 7 && memcmp(f->name, "T__fan0", 7) == 0;
    EXPECT_EQ(fan0, 1u);
    EXPECT_NE(find_fn(m, "T__fan3"), nullptr);
}

// Every generated function stands at a position in the user's file, never in the generated text.
TEST_F(WalkFixture, GeneratedDeclarationsCarryTheUsersFile) {
    AstModule *m = parse(std::string(kThread) +
                         "    fn f(xs: []i32) -> []i64 { return xs @fan(split(2)) |> pieces.piece; }\n}\n"
                         "@thread_local var depth: i32 = 0;\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    u32 n = 0;
    // The path is looked up from the position, so a node that still pointed into generated text
    // would show another file name. Structs and globals get the same check below.
    for (AstFn *f = m->functions; f; f = f->next, n++) EXPECT_STREQ(vesk_arena_pos_path(arena, f->pos), "w.vesk") << f->name;
    for (AstStruct *s = m->structs; s; s = s->next) EXPECT_STREQ(vesk_arena_pos_path(arena, s->pos), "w.vesk");
    for (AstConst *g = m->globals; g; g = g->next) EXPECT_STREQ(vesk_arena_pos_path(arena, g->pos), "w.vesk");
    // The source itself writes 8 fns, so a count above 20 proves that the loop has really gone
    // over generated ones.
    EXPECT_GT(n, 20u);
}

}  // namespace

namespace {

// A thread holding a compile-time block waits for the late pass; the signature it shares with a
// thread the early pass desugared gets no second set of fire functions.
TEST_F(WalkFixture, ThreadsWithCompileTimeBlocksWaitForTheLatePass) {
    AstModule *m = parse(
        "thread A { event e(n: i32); fn f() {} }\n"
        "thread B { event e(n: i32); fn g() {} thread C { @vesk { } } }\n");
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    // The list follows the order of the source, so `a` is thread A and its successor is B.
    AstThread *a = m->threads, *b = a->next;
    EXPECT_TRUE(a->desugared);
    EXPECT_FALSE(b->desugared);
    EXPECT_NE(find_fn(m, "A__f"), nullptr);
    EXPECT_EQ(find_fn(m, "B__g"), nullptr);
    EXPECT_TRUE(vesk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_TRUE(b->desugared);
    // The nested thread that holds the block is finished in the same late call as the thread
    // around it.
    EXPECT_TRUE(b->nested->desugared);
    EXPECT_NE(find_fn(m, "B__g"), nullptr);
    EXPECT_NE(find_fn(m, "B__g__async"), nullptr);
    u32 fire = 0;
    for (AstFn *f = m->functions; f; f = f->next)
        if (f->name_len == 17 && memcmp(f->name, "__thread_fire_i32", 17) == 0) fire++;
    EXPECT_EQ(fire, 1u);
    // Once desugared, a thread is not done again.
    AstFn *last = m->functions;
    while (last->next) last = last->next;
    // A function appended by this second run would become the new last node, so finding the same
    // node at the end shows that the pass left the finished threads alone.
    EXPECT_TRUE(vesk_threads_desugar_late(arena, m, collect, &diags));
    AstFn *last_again = m->functions;
    while (last_again->next) last_again = last_again->next;
    EXPECT_EQ(last, last_again);
}

}  // namespace
