/*
 * Exercises vesk_profile_check, which walks a parsed module and refuses language features whose
 * bits are missing from an allowed mask. Each test but the null one reads a short source into an
 * AstModule, withholds some PROFILE_ bits and compares the joined refusal text exactly, so
 * position, wording and order all count. Several tests edit the tree between the read and the
 * check, to isolate one path of the walk. The order is therefore read, edit, check, and one tree
 * may be checked several times with different masks.
 */
#include "front/profile_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/ast_make.h"
#include "front/src_paths.h"
#include "read_fixture.h"

namespace {

// Every feature bit set. A test clears the bits it withholds, so kAll & ~PROFILE_LOOPS allows all
// but loops, and a withheld value of 0 allows everything.
constexpr u32 kAll = 0xFFFFFFFFu;

// Refusals are kept apart from the diagnostics of the read, so a source that does not parse shows
// up through all_diags() and does not mix with the expected refusal text.
struct ProfileFixture : ReadFixture {
    std::vector<std::string> refusals;

    // The refusals of the module, one "line:col message" each, joined by newlines.
    std::string check(const AstModule *m, u32 allowed) {
        // Tests call check() more than once on the same fixture; without this the refusals of the
        // earlier call would be counted again and the comparison with n would fail.
        refusals.clear();
        u32 n = vesk_profile_check(m, allowed, collect_read_diag, &refusals);
        std::string out;
        // The newline goes before every refusal but the first, so the result has no trailing
        // newline, just as the expected strings are written.
        for (const std::string &r : refusals) out += (out.empty() ? "" : "\n") + r;
        EXPECT_EQ(n, refusals.size()) << out;
        // This second walk over the same tree must also give the same number, so a check that left
        // marks in the nodes it had already refused would fail here.
        EXPECT_EQ(vesk_profile_check(m, allowed, nullptr, nullptr), n) << "a null DiagFn counts the same";
        return out.empty() ? "(none)" : out;
    }
    std::string check(const std::string &src, u32 allowed) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        // A failed read gives a text no case expects, so it cannot pass for a module without
        // refusals. The function returns a string, which rules out a fatal ASSERT; the null test
        // takes its place.
        return m ? check(m, allowed) : "(no module)";
    }
};

struct Case {
    const char *name;
    const char *src;
    u32 withheld;  // the features the context does not allow
    const char *want;
};

TEST_F(ProfileFixture, RefusalsOnePerFeatureAndLine) {
    const Case cases[] = {
        {"two structs on two lines", "struct A { x: i64; }\nstruct B { y: i64; }\n", PROFILE_RECORDS,
         "1:8 struct declarations are not available in this context\n"
         "2:8 struct declarations are not available in this context"},
        {"a struct and a union on one line share the line", "struct A { x: i64; } union U { a: i64; }\n",
         PROFILE_RECORDS, "1:8 struct declarations are not available in this context"},
        {"tagged unions and enums", "tagged T { A { x: i64; } }\nenum E { A, B }\n", PROFILE_RECORDS | PROFILE_ENUMS,
         "1:8 tagged union declarations are not available in this context\n"
         "2:6 enum declarations are not available in this context"},
        {"for and while on different lines",
         "fn f(xs: []i64) {\n    while (true) { }\n    for (x in xs) { }\n}\n", PROFILE_LOOPS,
         "2:5 loops are not available in this context\n3:5 loops are not available in this context"},
        {"a comptime for is compile-time code, not a loop",
         "fn f(xs: []i64) {\n    comptime for (x in xs) { }\n}\n", PROFILE_LOOPS, "(none)"},
        {"dereference and address-of on one line: the first in the walk",
         "fn f(p: i64) -> i64 {\n    return *(&p);\n}\n", PROFILE_POINTERS,
         "2:12 pointers are not available in this context"},
        {"defer and errdefer", "fn f() {\n    defer g();\n    errdefer g();\n}\n", PROFILE_DEFER,
         "2:5 defer is not available in this context\n3:5 errdefer is not available in this context"},
        {"a comptime function is refused once, its loop is not walked",
         "@vesk fn f() {\n    while (true) { }\n}\n", PROFILE_COMPTIME | PROFILE_LOOPS,
         "1:7 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"@vesk blocks, comptime consts and @embed",
         "@vesk { }\n@vesk const N = 3;\nconst image = @embed(\"a.png\");\n", PROFILE_COMPTIME,
         "1:2 compile-time code (@vesk, @emit, @embed) is not available in this context\n"
         "2:13 compile-time code (@vesk, @emit, @embed) is not available in this context\n"
         "3:15 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"@link, then module variables, then functions",
         "@link(\"c\");\nextern fn puts(s: *u8) -> i32;\nlet cb: extern fn(i64) = null;\n",
         PROFILE_FOREIGN,
         "1:7 @link is not available in this context\n"
         "3:9 extern fn types are not available in this context\n"
         "2:8 extern functions are not available in this context"},
        {"machine code", "#bytecode(x64)\nfn nop0() { ret(); }\n", PROFILE_ASM,
         "2:1 inline assembly (#bytecode) is not available in this context"},
        {"a coroutine's frame is the compiler's record, not one the script declares",
         "co fn tick(n: i64) {\n    yield;\n}\n", PROFILE_RECORDS, "(none)"},
        {"everything allowed", "struct A { p: *u8; }\nfn f() { while (true) { defer g(); } }\n", 0, "(none)"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row it was.
    for (const Case &c : cases) EXPECT_EQ(check(c.src, kAll & ~c.withheld), c.want) << c.name;
}

// Every place a script can write a type or an expression is looked at, so nothing escapes the
// sandbox through a declaration kind the walk forgot.
TEST_F(ProfileFixture, NoHidingPlaces) {
    // The column shows which node was reached. "type P = *u8" is refused at 1:10, the star itself,
    // and the keyed translation at 3:11, the @ inside the string's braces, so interpolated
    // expressions are walked too.
    const Case cases[] = {
        {"a type alias of a pointer", "type P = *u8;\n", PROFILE_POINTERS,
         "1:10 pointers are not available in this context"},
        {"a type alias of an extern fn", "type F = extern fn(i64);\n", PROFILE_FOREIGN,
         "1:10 extern fn types are not available in this context"},
        {"a struct field's default", "const x = 1;\nstruct S {\n    p: i64 = *(&x);\n}\n", PROFILE_POINTERS,
         "3:14 pointers are not available in this context"},
        {"a struct field's default reading a file", "struct S {\n    data: []const u8 = @embed(\"secret\");\n}\n",
         PROFILE_COMPTIME, "2:24 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"a parameter's default", "const x = 1;\nfn f(p: i64 = &x) { }\n", PROFILE_POINTERS,
         "2:15 taking an address (&) is not available in this context"},
        {"an attribute's argument", "attr tag(v: []const u8);\n@tag(@embed(\"secret\"))\nfn f() { }\n",
         PROFILE_COMPTIME, "2:6 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"a struct's compile-time block", "struct S {\n    x: i64;\n    @vesk { }\n}\n", PROFILE_COMPTIME,
         "3:13 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"an attribute declaration's parameter type", "attr tag(p: *u8);\n", PROFILE_POINTERS,
         "1:13 pointers are not available in this context"},
        {"a style value", "#style\nButton {\n    bg: @embed(\"colour\");\n}\n", PROFILE_COMPTIME,
         "3:9 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"a keyed translation", "#localization\ngreeting {\n    fi: \"{@embed(\"fi\")}\";\n}\n",
         PROFILE_COMPTIME, "3:11 compile-time code (@vesk, @emit, @embed) is not available in this context"},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.src, kAll & ~c.withheld), c.want) << c.name;
}

// Generated functions carry the user's code (a thread's init function holds the state
// initialisers), so the mark that the compiler made them does not exempt them.
TEST_F(ProfileFixture, SynthesizedFunctionsAreWalked) {
    // An ordinary function with its flags set by hand below, so the test does not depend on what
    // the desugaring happens to generate. The expected 3:12 is the star in "return *(&x)".
    AstModule *m = read("const x = 1;\nfn T__init__(p: i64) -> i64 {\n    return *(&x);\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    m->functions->synthesized = 1;
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "3:12 pointers are not available in this context");
    // synthesized is still set, and the tree is the one just refused, so the empty result comes
    // from this flag alone.
    m->functions->extern_stub = 1;
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "(none)") << "another unit's stub is checked in its own module";
}

// What the desugaring generates holds the script's own code: a thread's init function its state
// initialisers, the thread-locals' init function theirs. Those copies are walked even without
// the originals, and a line met in both is refused once.
TEST_F(ProfileFixture, GeneratedCopiesOfTheUsersCode) {
    const char *embed = " compile-time code (@vesk, @emit, @embed) is not available in this context";
    AstModule *m = read("thread W {\n    var data: []const u8 = @embed(\"secret\");\n    fn f() { }\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // The generated function is looked up by name, as its place in the list is not fixed here. If
    // it is absent the loop ends at null and the ASSERT below stops the test.
    const AstFn *init = m->functions;
    while (init && std::string(init->name, init->name_len) != "W__init__") init = init->next;
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->synthesized, 1);
    // The initialiser now sits both in the thread and in W__init__. Both copies keep the position
    // the script wrote, 2:28, and that is what makes them the same line to the check.
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), std::string("2:28") + embed);
    // With the thread unlinked, the generated function is the one remaining holder of the @embed,
    // so the next refusal must come from there.
    m->threads = nullptr;
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), std::string("2:28") + embed) << "from the init function";

    m = read("@thread_local var key: []const u8 = @embed(\"key\");\nfn g() -> u64 {\n    return key.len;\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), std::string("1:37") + embed);
    // The feature decides which part of the line is blamed: PROFILE_THREADS points at the
    // variable's name in column 19, PROFILE_COMPTIME at the initialiser in column 37.
    EXPECT_EQ(check(m, kAll & ~PROFILE_THREADS), "1:19 threads are not available in this context");
    // The array and its count go together; a count left above zero would send a walk over the
    // variables into a null array.
    m->tl_vars = nullptr;
    m->tl_var_count = 0;
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), std::string("1:37") + embed) << "from the init function";
}

// A coroutine's frame methods are the compiler's own text and use pointers to the frame; a
// script without pointers may still write coroutines. What the user wrote stays checked: the
// body in the renamed coroutine, the parameter types in the argument struct.
TEST_F(ProfileFixture, CoroutineGlueIsTheCompilers) {
    // PROFILE_RECORDS is withheld with the pointers in the first two rows because the generated
    // frame is a record reached through pointers: a walk that took it for the script's own would
    // refuse either row. The other rows withhold one feature and place it in text the user wrote.
    const Case cases[] = {
        {"a plain coroutine and its caller", "co fn tick(n: i64) {\n    yield;\n}\nfn main() {\n    var t = tick.start(3);\n    while (t.resume()) { }\n}\n",
         PROFILE_POINTERS | PROFILE_RECORDS, "(none)"},
        {"a component's coroutine method", "component C {\n    co fn run() {\n        yield;\n    }\n}\n",
         PROFILE_POINTERS | PROFILE_RECORDS, "(none)"},
        {"an address taken in the body", "const x = 1;\nco fn tick() {\n    let p = &x;\n    yield;\n}\n",
         PROFILE_POINTERS, "3:13 taking an address (&) is not available in this context"},
        {"a pointer parameter", "co fn tick(p: *u8) {\n    yield;\n}\n", PROFILE_POINTERS,
         "1:15 pointers are not available in this context"},
        {"a loop in the body", "co fn tick() {\n    while (true) {\n        yield;\n    }\n}\n", PROFILE_LOOPS,
         "2:5 loops are not available in this context"},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.src, kAll & ~c.withheld), c.want) << c.name;
}

// With compile-time code withheld, a component's @vesk block still passes if it holds calls
// without arguments into a module imported from host. An argument, an empty block or another kind
// of import brings the refusal back. The import's origin decides, not its name: the last row calls
// its module game as well.
TEST_F(ProfileFixture, ComponentBlocksThatOnlyCallTheHost) {
    struct Row {
        const char *name;
        const char *src;
        const char *want;
    };
    // Column 13 is the first token after the block's opening brace, which is the same place in
    // each refused row, even where that token is the closing brace.
    const char *refused = "3:13 compile-time code (@vesk, @emit, @embed) is not available in this context";
    const Row rows[] = {
        {"host calls without arguments",
         "import game from host;\ncomponent C {\n    @vesk { game.hook(); game.tick(); }\n}\n", "(none)"},
        {"a host call with an argument", "import game from host;\ncomponent C {\n    @vesk { game.hook(1); }\n}\n",
         refused},
        {"no statement at all", "import game from host;\ncomponent C {\n    @vesk { }\n}\n", refused},
        {"a call into a module that is not the host",
         "import game from \"game\";\ncomponent C {\n    @vesk { game.hook(); }\n}\n", refused},
    };
    for (const Row &r : rows) {
        AstModule *m = read(r.src);
        ASSERT_NE(m, nullptr) << r.name << ": " << all_diags();
        EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), r.want) << r.name;
        // The same tree is checked again with just this flag changed, so the rows refused above
        // turn to "(none)" because of it.
        m->components->stub = 1;
        EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), "(none)") << r.name << ": a stub is checked where it lives";
    }
}

// A thread with compile-time blocks waits for the late desugaring, so the walk meets its tree as
// written: the nested thread, its state and its fns.
TEST_F(ProfileFixture, ThreadTreesNotYetDesugared) {
    AstModule *m = read("thread T {\n    @vesk { }\n    thread N {\n        var p: *u8 = null;\n        fn f() { }\n    }\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ASSERT_NE(m->threads, nullptr);
    // Pins the precondition: had the thread been desugared already, the refusals below could come
    // from generated functions and would say nothing about the walk over the thread tree.
    EXPECT_EQ(m->threads->desugared, 0);
    // Each thread is refused at its own name, T at 1:8 and the nested N at 3:12, so the walk has
    // to descend into threads within threads.
    EXPECT_EQ(check(m, kAll & ~PROFILE_THREADS),
              "1:8 threads are not available in this context\n3:12 threads are not available in this context");
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "4:16 pointers are not available in this context");
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME),
              "2:13 compile-time code (@vesk, @emit, @embed) is not available in this context");
}

// Only compile-time templates generate a variant's description from an expression; one is put
// in by hand.
TEST_F(ProfileFixture, GeneratedEnumDescriptions) {
    AstModule *m = read("enum E { A, B }\n");
    ASSERT_NE(m, nullptr);
    // Position 1:13 is where the variant B stands in the source, so the expected refusal cannot be
    // confused with one for the enum's own name at 1:6.
    AstExpr *e = ast_expr_new(arena, EXPR_BUILTIN, vesk_src_pos(arena, "t.vesk", 1, 13));
    // The name is stored without its @ and needs its length beside it. No arguments are filled in,
    // so the refusal does not depend on them.
    e->builtin.name = "embed";
    e->builtin.name_len = 5;
    // The second variant is used, so the walk has to go past a first one that was given no such
    // expression.
    m->enums->variants[1].desc_expr = e;
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME),
              "1:13 compile-time code (@vesk, @emit, @embed) is not available in this context");
}

// No module means no refusals, even with an allowed mask of 0, which withholds every feature.
TEST_F(ProfileFixture, NullModule) { EXPECT_EQ(vesk_profile_check(nullptr, 0, nullptr, nullptr), 0u); }

// Operator chains are built in a loop, so their depth is the input's (and a module need not
// come from the parser): the walk must not recurse along them.
TEST_F(ProfileFixture, LongChainsDoNotExhaustTheStack) {
    AstModule *m = read("fn f(a: i64) -> i64 {\n    return a;\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    AstStmt *ret = m->functions->body->block.stmts;
    // The return_ member read next belongs to this kind of statement, so the kind is settled
    // first.
    ASSERT_EQ(ret->kind, u32(STMT_RETURN));
    AstExpr *chain = ret->return_.value;
    // Each turn puts a new + on top with the old chain as its left operand, giving a tree 200000
    // levels deep on the left, the shape of "a + a + a" written out at length.
    for (u32 i = 0; i < 200000; i++) {
        AstExpr *sum = ast_expr_new(arena, EXPR_BINARY, chain->pos);
        ASSERT_NE(sum, nullptr);
        sum->binary.op = TOK_PLUS;
        sum->binary.left = chain;
        // All the sums share one leaf, the identifier a: the first turn takes it from the chain
        // itself, later turns from the sum below. The depth is what matters, so no further leaves
        // are needed.
        sum->binary.right = chain->kind == EXPR_IDENT ? chain : chain->binary.right;
        chain = sum;
    }
    AstExpr *deref = ast_expr_new(arena, EXPR_UNARY, vesk_src_pos(arena, "t.vesk", 3, 7));
    ASSERT_NE(deref, nullptr);
    deref->unary.op = TOK_STAR;
    deref->unary.operand = chain->binary.right;
    // The dereference hangs on the right of the topmost sum, so the test also fails if a walk that
    // follows the left side in a loop forgets the right operands.
    chain->binary.right = deref;
    // Until now the return still held the plain a; without this the walk would not see the chain
    // at all.
    ret->return_.value = chain;
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "3:7 pointers are not available in this context");
}

}  // namespace
