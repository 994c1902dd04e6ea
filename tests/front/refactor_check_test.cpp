/*
 * Tests the check that decides whether the contents of refactor blocks could stand as modules of
 * their own. A source text is read into a module by the base fixture, the check runs on that
 * module, and verdict and reports are joined into one string, so a wrong position, wording or
 * order fails a case. Reader and check write to the same diagnostics list, which therefore has to
 * be cleared between the two steps. Ordinary sources go through one table; full tables, an
 * exhausted arena and null arguments have tests of their own.
 */
#include "front/refactor_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_fixture.h"

namespace {

struct RefactorFixture : ReadFixture {
    // The check's verdict, then its reports in order.
    std::string check(const std::string &src) {
        AstModule *m = read(src);
        // A source that does not parse gives text no case expects, so a typo in a case shows up
        // with its syntax errors instead of as a null module passed on.
        if (!m) return "(no module) " + all_diags();
        // Reading can leave warnings behind even when it succeeds; they must not be taken for
        // reports of the check.
        diags.clear();
        bool ok = vesk_validate_refactors(arena, m, collect_read_diag, &diags);
        // Reporting must not influence the verdict. This second run also needs the first to have
        // left the module fit to be checked again.
        EXPECT_EQ(vesk_validate_refactors(arena, m, nullptr, nullptr), ok) << "the verdict without a DiagFn";
        return std::string(ok ? "ok" : "refused") + (diags.empty() ? "" : "\n" + all_diags());
    }
};

const char kNotIncluded[] =
    "refactor block references '%s' which is not included: not available in virtual module \"%s\"; move '%s' "
    "into this refactor block, or extract it to a shared module that both can import";

// The name fills the first and third slots of the template and the path the second. Text past 511
// characters would be cut off, which the short names used here never reach.
std::string not_included(const std::string &at, const std::string &name, const std::string &path) {
    char buf[512];
    std::snprintf(buf, sizeof buf, kNotIncluded, name.c_str(), path.c_str(), name.c_str());
    return at + " " + buf;
}

TEST_F(RefactorFixture, Verdicts) {
    struct Case {
        const char *name;
        std::string src;
        std::string want;
    };
    const Case cases[] = {
        {"no refactor blocks", "fn f() { }\n", "ok"},
        {"an empty block warns", "refactor(\"a.vesk\") { }\n", "ok\n1:1 warning: empty refactor block"},
        {"a block using a declaration outside every block",
         "const LIMIT = 3;\nrefactor(\"a.vesk\") {\n    fn f() -> i64 { return LIMIT; }\n}\n",
         "refused\n" + not_included("3:28", "LIMIT", "a.vesk")},
        {"every use is reported",
         "fn g() { }\nrefactor(\"a.vesk\") {\n    fn f() { g(); g(); }\n}\n",
         "refused\n" + not_included("3:14", "g", "a.vesk") + "\n" + not_included("3:19", "g", "a.vesk")},
        {"imports and their selected symbols are fine",
         "import io from \"std/io\";\nimport { print } from \"std/fmt\";\n"
         "refactor(\"a.vesk\") {\n    fn f() { io.write(); print(); }\n}\n",
         "ok"},
        {"parameters, locals, loop and index variables shadow module declarations",
         "const x = 1;\nconst y = 2;\nconst i = 3;\nconst v = 4;\n"
         "refactor(\"a.vesk\") {\n    fn f(x: i64, xs: []i64) -> i64 {\n        let y = x;\n"
         "        for (v, i in xs) { }\n        return y + v + i;\n    }\n}\n",
         "ok"},
        {"a local is a local only after its declaration",
         "const y = 2;\nrefactor(\"a.vesk\") {\n    fn f() -> i64 {\n        let z = y;\n        let y = 3;\n"
         "        return y + z;\n    }\n}\n",
         "refused\n" + not_included("4:17", "y", "a.vesk")},
        {"uses inside an if expression or only in a type are not judged",
         "struct Outside { a: i64; }\nconst c = 1;\nrefactor(\"a.vesk\") {\n"
         "    fn f(o: Outside) -> i64 { return if (true) { c } else { c }; }\n}\n",
         "ok"},
        {"two blocks that use each other: one message, at the first",
         "refactor(\"a.vesk\") {\n    fn fa() { fb(); }\n}\nrefactor(\"b.vesk\") {\n    fn fb() { fa(); }\n}\n",
         "refused\n1:1 circular dependency between refactor blocks \"a.vesk\" and \"b.vesk\": each uses the other's "
         "declarations, and modules cannot import each other"},
        {"a cycle of three blocks names the first and the block it uses",
         "refactor(\"a.vesk\") {\n    fn fa() { fb(); }\n}\nrefactor(\"b.vesk\") {\n    fn fb() { fc(); }\n}\n"
         "refactor(\"c.vesk\") {\n    fn fc() { fa(); }\n}\n",
         "refused\n1:1 circular dependency between refactor blocks \"a.vesk\" and \"b.vesk\": each uses the other's "
         "declarations, and modules cannot import each other"},
        {"a chain without a cycle",
         "refactor(\"a.vesk\") {\n    fn fa() { fb(); }\n}\nrefactor(\"b.vesk\") {\n    fn fb() { fc(); }\n}\n"
         "refactor(\"c.vesk\") {\n    fn fc() { }\n}\n",
         "ok"},
        {"blocks with one path are one block",
         "refactor(\"a.vesk\") {\n    fn fa() { fb(); }\n}\nrefactor(\"a.vesk\") {\n    fn fb() { fa(); }\n}\n", "ok"},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.src), c.want) << c.name;
}

// Past its tables the check cannot tell, so it says so instead of passing the module.
TEST_F(RefactorFixture, TablesThatOverflowAreReported) {
    std::string blocks;
    for (int i = 0; i < 65; i++)
        blocks += "refactor(\"b" + std::to_string(i) + ".vesk\") { fn f_" + std::to_string(i) + "() { } }\n";
    EXPECT_EQ(check(blocks), "refused\n65:1 too many refactor blocks: at most 64 target paths are checked, and "
                             "\"b64.vesk\" is one more");

    std::string names;
    // These 1024 consts would just fit; the block's own f makes 1025 names. The report falls on
    // the last const, so f must already hold a slot by then.
    for (int i = 0; i < 1024; i++) names += "const c" + std::to_string(i) + " = 0;\n";
    names += "refactor(\"a.vesk\") { fn f() { } }\n";
    EXPECT_EQ(check(names), "refused\n1024:7 too many declarations and imports to check the refactor blocks: at "
                            "most 1024 names are tracked, and 'c1023' is one more");

    std::string locals = "refactor(\"a.vesk\") {\n    fn f() {\n";
    for (int i = 0; i < 257; i++) locals += "        let v" + std::to_string(i) + " = 0;\n";
    locals += "    }\n}\n";
    EXPECT_EQ(check(locals), "refused\n259:9 too many local names to check this refactor block's function: at most "
                             "256 are tracked, and 'v256' is one more");
}

// A check that could not run has not shown that the blocks can stand alone.
TEST_F(RefactorFixture, ARecordTheArenaRefusesIsReported) {
    AstModule *m = read("refactor(\"a.vesk\") { fn f() { } }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    Arena *full = vesk_arena_create(0);
    ASSERT_NE(full, nullptr);
    // With the current block marked full and the next one set to the largest possible size, the
    // next allocation has to fail. The module lives in the fixture's arena and stays intact.
    full->current->used = full->current->capacity;
    full->next_size = ~u64(0);
    diags.clear();
    EXPECT_FALSE(vesk_validate_refactors(full, m, collect_read_diag, &diags));
    EXPECT_EQ(all_diags(), std::string("1:1 ") + vesk_arena_oom_message());
    EXPECT_FALSE(vesk_validate_refactors(full, m, nullptr, nullptr));
    vesk_arena_destroy(full);
}

TEST_F(RefactorFixture, NullInputs) {
    // Block a.vesk uses g from outside, which a real run would refuse, so true below can only come
    // from the handling of null.
    AstModule *m = read("refactor(\"a.vesk\") { fn f() { g(); } }\nfn g() { }\n");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(vesk_validate_refactors(nullptr, m, nullptr, nullptr));
    EXPECT_TRUE(vesk_validate_refactors(arena, nullptr, nullptr, nullptr));
}

}  // namespace
