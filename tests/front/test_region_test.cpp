/*
 * Feeds short sources with a `#test` region to the fixture's `read` and checks the syntax tree or
 * the diagnostics that come back. A module comes back on success and null on refusal, with the
 * messages available as text from `all_diags()`. Tests about generated functions cut the module's
 * function list down with `region_fns`, where indexes 0 to 7 are the runtime declarations and 8 is
 * the first function made from the source, and often compare `names_of` with one string. Two tests
 * call the fixture parser and the merge directly, because they need the blanked text and an arena
 * with no room left.
 */
#include "front/test_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "read_fixture.h"

namespace {

using TestRegion = ReadFixture;

// The module's functions from the first test-region one on (the runtime's come first).
std::vector<const AstFn *> region_fns(const AstModule *m) {
    // The flag is never reset, so from the marker name on everything is kept in list order, and a
    // module without that name gives an empty vector. The vector borrows nodes of the module and
    // owns nothing.
    std::vector<const AstFn *> out;
    bool in_region = false;
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (ast_text(f->name, f->name_len) == "__vkt_assert_fail_cmp") in_region = true;
        if (in_region) out.push_back(f);
    }
    return out;
}

// The default start of 8 skips the runtime declarations; if their number changes, this default and
// the `fns[8]` and `k = 8` indexes in the tests must change with it. Each name is followed by a
// space, the last one too, so expected strings end in a space and a region that made no function
// gives "".
std::string names_of(const std::vector<const AstFn *> &fns, size_t from = 8) {
    std::string out;
    for (size_t i = from; i < fns.size(); i++) out += ast_text(fns[i]->name, fns[i]->name_len) + " ";
    return out;
}

TEST_F(TestRegion, RuntimeDeclarationsComeFirst) {
    AstModule *m = read("fn main() { }\n#test\ntest \"one\" { }\n", true);
    ASSERT_NE(m, nullptr) << all_diags();
    std::vector<const AstFn *> fns = region_fns(m);
    // Eight runtime declarations plus the one function for test "one". `main` stands before the
    // marker name and is not counted. The check is fatal because the code below indexes up to
    // `fns[8]`.
    ASSERT_EQ(fns.size(), 9u);
    const char *want[] = {"__vkt_assert_fail_cmp", "__vkt_assert_fail", "__vkt_fail",  "__vkt_trap_begin",
                          "__vkt_trap_end",        "__vkt_assert_err_fail", "__vkt_at", "__vkt_abort"};
    // Runs parallel to `want`: `params[i]` is the parameter count of `want[i]`, so
    // `__vkt_assert_fail_cmp` takes 3 and `__vkt_trap_begin` takes none.
    const u32 params[] = {3, 1, 1, 0, 0, 3, 1, 0};
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(ast_text(fns[i]->name, fns[i]->name_len), want[i]);
        EXPECT_EQ(fns[i]->param_count, params[i]) << want[i];
        EXPECT_EQ(fns[i]->extern_, 1);
        EXPECT_EQ(fns[i]->test_intrinsic, 1);
    }
    // The bare indexes follow the order of `want`: 2 is `__vkt_fail`, 5 is `__vkt_assert_err_fail`
    // and 3 is `__vkt_trap_begin`. Reordering the declarations means renumbering these three
    // checks.
    EXPECT_EQ(fns[2]->params[0].type->kind, u32(TYPE_SLICE));
    EXPECT_EQ(fns[5]->params[2].type->kind, u32(TYPE_SLICE));
    EXPECT_EQ(fns[3]->ret->prim.prim, u32(TOK_KW_I64));
    EXPECT_EQ(m->with_tests, 1);
    EXPECT_EQ(m->test_first_line, 3u);
    // A test body ends by returning 0, at the test's position.
    const AstStmt *last = fns[8]->body->block.stmts;
    // The test's body is empty, so the head of the statement list is already the added return.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, u32(STMT_RETURN));
    EXPECT_EQ(last->pos.line, 3u);
    // The tests format values, so the conversion module is imported at the first test.
    const AstImport *conv = m->imports;
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(ast_text(conv->local, conv->local_len), "vesk-conv");
    EXPECT_EQ(conv->pos.line, 3u);
}

TEST_F(TestRegion, TestNames) {
    // The space in a name becomes '_'. The letter U+00E9 takes two bytes in UTF-8 and each byte
    // becomes its own '_', so the second name turns into `__t__` and, behind the prefix `__test_`,
    // into `__test___t__`. `setup` and `teardown` get fixed names, while a helper fn keeps the one
    // it was given.
    AstModule *m = read(
        "#test\ntest \"adds two numbers\" { }\ntest \"\\u{e9}t\\u{e9}\" { }\nsetup { }\nteardown { }\n"
        "fn helper() { }\n",
        true);
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(names_of(region_fns(m)), "__test_adds_two_numbers __test___t__ __vkt_setup __vkt_teardown helper ");
}

TEST_F(TestRegion, TableTestsMakeOneFunctionPerRow) {
    // There is a comma between the first two rows but just a line break before the third, and both
    // forms are accepted. The row number, counted from 0, ends the function's name.
    AstModule *m = read("#test\ntest \"sum\" with [1, 2], [3, 4]\n    [5, 6] as (a, b) {\n    @assert(a < b);\n}\n", true);
    ASSERT_NE(m, nullptr) << all_diags();
    std::vector<const AstFn *> fns = region_fns(m);
    EXPECT_EQ(names_of(fns), "__test_sum_0 __test_sum_1 __test_sum_2 ");
    std::vector<const AstStmt *> bodies;
    // `k - 8` is the row number, and row r holds 2r+1 and 2r+2: for k = 10 the row is 2 and the
    // values are 5 and 6.
    for (size_t k = 8; k < fns.size(); k++) {
        const AstStmt *let_a = fns[k]->body->block.stmts;
        ASSERT_EQ(let_a->kind, u32(STMT_LET));
        EXPECT_EQ(ast_text(let_a->let.name, let_a->let.name_len), "a");
        EXPECT_EQ(let_a->let.init->int_lit.value, i64(2 * (k - 8) + 1));
        const AstStmt *let_b = let_a->next;
        EXPECT_EQ(let_b->let.init->int_lit.value, i64(2 * (k - 8) + 2));
        // The body written by the user sits in a block of its own after the `let`s of the row, and
        // the added return follows that block.
        const AstStmt *inner = let_b->next;
        ASSERT_EQ(inner->kind, u32(STMT_BLOCK));
        ASSERT_NE(inner->block.stmts, nullptr);
        EXPECT_EQ(inner->block.stmts->pos.line, 4u);
        bodies.push_back(inner->block.stmts);
        EXPECT_EQ(inner->next->kind, u32(STMT_RETURN));
    }
    // The type checker writes into these nodes: rows must not share them.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0], bodies[1]);
    EXPECT_NE(bodies[1], bodies[2]);
    // A copy of the `if` node alone would pass the two checks above and still share its condition,
    // so the condition is compared as well.
    EXPECT_NE(bodies[0]->if_.cond, bodies[1]->if_.cond);
}

// Values beyond the names of `as` are bound to nothing.
TEST_F(TestRegion, TableRowValuesBeyondTheNames) {
    AstModule *m = read("#test\ntest \"t\" with [1, 2, 3] as (a, b) { }\n", true);
    ASSERT_NE(m, nullptr) << all_diags();
    std::vector<const AstFn *> fns = region_fns(m);
    ASSERT_EQ(names_of(fns), "__test_t_0 ");
    // Collects the run of `let`s at the head of the body and stops at the first other statement. A
    // binding made for the value 3 would show up as a third entry.
    std::string bound;
    for (const AstStmt *s = fns[8]->body->block.stmts; s && s->kind == STMT_LET; s = s->next)
        bound += ast_text(s->let.name, s->let.name_len) + "=" + std::to_string(s->let.init->int_lit.value) + " ";
    EXPECT_EQ(bound, "a=1 b=2 ");
}

TEST_F(TestRegion, TableWithoutRowsMakesNothing) {
    // An empty table is legal: the module still comes back, no function is made for the test and
    // nothing is reported.
    AstModule *m = read("#test\ntest \"none\" with as (a) { }\n", true);
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(names_of(region_fns(m)), "");
    EXPECT_TRUE(diags.empty());
}

TEST_F(TestRegion, CompileTimeCodeOfTheRegion) {
    AstModule *m = read("#test\n@vesk fn check() { @assert(1 == 1); }\n@vesk pub const N = { return 3; };\n", true);
    ASSERT_NE(m, nullptr) << all_diags();
    std::vector<const AstFn *> fns = region_fns(m);
    // The block that computes `N` becomes a function named `__ct_init_N`, while `N` itself is
    // found in the module's list of constants further down.
    EXPECT_EQ(names_of(fns), "check __ct_init_N ");
    EXPECT_EQ(fns[8]->comptime, 1);
    // A failed assertion in compile-time code becomes a compile-time assertion.
    const AstStmt *assert_if = fns[8]->body->block.stmts;
    ASSERT_EQ(assert_if->kind, u32(STMT_IF));
    // `@assert` has become an `if` whose then-block begins with the call made on failure; this
    // digs that call out to look at the name of its callee.
    const AstExpr *call = assert_if->if_.then->block.stmts->expr.expr;
    EXPECT_EQ(ast_text(call->call.callee->ident.name, call->call.callee->ident.name_len), "__vkt_assert_code");
    const AstConst *n = nullptr;
    for (const AstConst *c = m->consts; c; c = c->next)
        if (ast_text(c->name, c->name_len) == "N") n = c;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->pub, 1);
    EXPECT_EQ(n->comptime, 1);
}

TEST_F(TestRegion, FixturesKeepTheirPositions) {
    AstModule *m = read(
        "fn main() { }\n#test\nimport io from \"std/io\";\ntest \"uses a fixture\" {\n    @vesk { }\n}\n"
        "  @doc(1) pub struct Point { x: i64; y: i64; }\n@vesk { }\nenum E { A }\n",
        true);
    ASSERT_NE(m, nullptr) << all_diags();
    const AstStruct *s = m->structs;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ast_text(s->name, s->name_len), "Point");
    EXPECT_EQ(s->pos.line, 7u);
    // The position is that of the struct's name, not of its attribute or `pub`: two spaces,
    // `@doc(1)`, `pub` and `struct` with their spaces fill columns 1 to 21, so `Point` starts at
    // 22.
    EXPECT_EQ(s->pos.col, 22u);
    EXPECT_EQ(s->pub, 1);
    EXPECT_EQ(s->attr_count, 1u);
    ASSERT_NE(m->vesk_blocks, nullptr);
    EXPECT_EQ(m->vesk_blocks->pos.line, 8u);
    EXPECT_EQ(m->vesk_blocks->next, nullptr) << "a block inside a test body is no fixture";
    ASSERT_NE(m->enums, nullptr);
    EXPECT_EQ(m->enums->pos.line, 9u);
    // The list begins with the conversion module even though the source imports `io` earlier than
    // its first test, so `io` points at that entry until the assertion below moves it on.
    const AstImport *io = m->imports;
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(ast_text(io->local, io->local_len), "vesk-conv");
    // Advances and checks in one step, which works because ASSERT_NE evaluates its arguments once.
    ASSERT_NE(io = io->next, nullptr);
    EXPECT_EQ(ast_text(io->local, io->local_len), "io");
    EXPECT_EQ(io->pos.line, 3u);
}

TEST_F(TestRegion, FixtureCopyIsBlankedAroundTheFixtures) {
    const char region[] = "test \"t\" { let x = 1; }\r\nstruct P { a: i64; }\n";
    const char *blanked = nullptr;
    AstModule *fx = vesk_parse_test_fixtures_copy(arena, region, std::strlen(region), "t.vesk", 5, nullptr, nullptr,
                                                  nullptr, &blanked);
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(blanked, nullptr);
    EXPECT_EQ(std::string(blanked), std::string(23, ' ') + "\r\nstruct P { a: i64; }\n");
    EXPECT_EQ(fx->structs->pos.line, 6u);
    EXPECT_EQ(vesk_parse_test_fixtures(arena, "test \"t\" { }\n", 13, "t.vesk", 1, nullptr, nullptr), nullptr)
        << "only tests: no fixture module";
    // Either side of the merge may be null. There is no result to compare, so the check is that
    // both calls return.
    vesk_merge_test_fixtures(nullptr, fx);
    vesk_merge_test_fixtures(fx, nullptr);
}

// A merge that cannot add its import says why instead of failing without a word.
TEST_F(TestRegion, MergeReportsAnImportTheArenaRefuses) {
    AstModule *m = read("fn main() { }\n");
    ASSERT_NE(m, nullptr);
    const char region[] = "test \"t\" { }\n";
    Scanner *s = vesk_scanner_create(arena, region, std::strlen(region), "t.vesk");
    ASSERT_NE(s, nullptr);
    AstConst *consts = nullptr, *vars = nullptr;
    AstFn *fns = vesk_parse_tests_of(arena, s, m, collect_read_diag, &diags, &consts, &vars);
    ASSERT_NE(fns, nullptr) << all_diags();
    Arena *full = vesk_arena_create(0);
    ASSERT_NE(full, nullptr);
    // Marks the current block as used up, so the next allocation needs a new block; the largest
    // possible `next_size` then makes that block impossible to get. The module and the parsed
    // tests live in the other arena and stay intact.
    full->current->used = full->current->capacity;
    full->next_size = ~u64(0);
    EXPECT_FALSE(vesk_merge_test_region(full, m, fns, consts, vars, collect_read_diag, &diags));
    EXPECT_EQ(all_diags(), std::string("1:1 ") + vesk_arena_oom_message());
    vesk_arena_destroy(full);
}

TEST_F(TestRegion, OnlyReadInTestMode) {
    // Without the second argument the region is skipped: its body is not valid code, yet nothing
    // is refused, and `main` stays the sole function, without even the runtime declarations.
    AstModule *m = read("fn main() { }\n#test\ntest \"x\" { this is not looked at }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->with_tests, 0);
    EXPECT_EQ(m->functions->next, nullptr);
}

TEST_F(TestRegion, Refusals) {
    struct Case {
        const char *name;
        std::string src;
        // Compared with the complete text of `all_diags()`, so an extra message fails a case as
        // surely as a missing one. Several messages are joined by "\n" in the order they are
        // expected.
        std::string want;
    };
    // Columns point at the offending token. Among the short rows, `[1]` opens at column 15 and
    // `[5]` at column 31, while the longer row 1 between them draws no message. In the row of
    // seventeen values, column 54 is the comma after the sixteenth, where a closing bracket has to
    // come.
    const Case cases[] = {
        {"names equal once punctuation is '_'", "#test\ntest \"adds two numbers\" { }\ntest \"adds-two-numbers\" { }\n",
         "3:1 test \"adds-two-numbers\" has the name of test \"adds two numbers\" at t.vesk:2 once spaces and "
         "punctuation become '_' (__test_adds_two_numbers): rename one"},
        {"one name twice", "#test\ntest \"a\" { }\n\ntest \"a\" { }\n", "4:1 test \"a\" is already defined at t.vesk:2"},
        {"two setups", "#test\nsetup { }\nsetup { }\n", "3:1 setup is already defined at t.vesk:2"},
        {"a row with fewer values than names", "#test\ntest \"t\" with [1, 2], [3] as (a, b) { }\n",
         "2:23 row 1 of the table has 1 value for 2 names: a row gives each name of `as (...)` one value"},
        {"only short rows are reported", "#test\ntest \"t\" with [1], [2, 3, 4], [5] as (a, b) { }\n",
         "2:15 row 0 of the table has 1 value for 2 names: a row gives each name of `as (...)` one value\n"
         "2:31 row 2 of the table has 1 value for 2 names: a row gives each name of `as (...)` one value"},
        {"rows without as", "#test\ntest \"t\" with [1] (a) { }\n", "2:19 expected 'as' after table rows"},
        {"a seventeenth value", "#test\ntest \"t\" with [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17] as (a) { }\n",
         "2:54 expected ']'"},
        {"no name string", "#test\ntest t { }\n", "2:6 expected test name string"},
        {"an attribute on a let", "#test\n@thread_local let x = 1;\n",
         "2:15 a #test var or let takes no attribute (@thread_local and the rest are #code's)"},
        {"something else", "#test\nreturn 3;\n",
         "2:1 expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region"},
        {"@vesk pub fn", "#test\n@vesk pub fn f() { }\n", "2:7 expected '{', 'fn' or 'const' after @vesk"},
        {"a region const named like a code function", "fn limit() { }\n#test\nconst limit = 3;\n",
         "3:7 #test const 'limit' (t.vesk:3) has the name of the #code fn 'limit' declared at t.vesk:1; rename one "
         "of them"},
        {"two region variables of one name", "#test\nvar x = 1;\nlet x = 2;\n",
         "3:5 #test let 'x' (t.vesk:3) has the name of the #test var 'x' declared at t.vesk:2; rename one of them"},
        {"a region variable named like a region helper", "#test\nfn helper() { }\nvar helper = 1;\n",
         "3:5 #test var 'helper' (t.vesk:3) has the name of the #test fn 'helper' declared at t.vesk:2; rename one "
         "of them"},
        {"every clash is reported", "const a = 1;\n#test\nconst a = 2;\nconst b = 3;\nconst b = 4;\n",
         "3:7 #test const 'a' (t.vesk:3) has the name of the #code const 'a' declared at t.vesk:1; rename one of "
         "them\n5:7 #test const 'b' (t.vesk:5) has the name of the #test const 'b' declared at t.vesk:4; rename one "
         "of them"},
        {"an error in a fixture", "#test\nstruct P { a: }\n", "2:15 expected type"},
    };
    // The checks in the loop are not fatal, so one failing case does not hide the ones after it;
    // `c.name` tells which one failed.
    for (const Case &c : cases) {
        EXPECT_EQ(read(c.src, true), nullptr) << c.name;
        EXPECT_EQ(all_diags(), c.want) << c.name;
    }
}

}  // namespace
