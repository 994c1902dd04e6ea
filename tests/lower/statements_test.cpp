// The statement lowering's limits and interim answers, silent runs, and two modules lowered on
// two threads.
#include <thread>

#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

std::string nested_loops(int depth) {
    std::string src = "fn main() -> i32 {\n    var t = 0;\n";
    for (int i = 0; i < depth; i++) src += "while (t < 1) {\n";
    src += "t += 1;\nbreak;\n";
    for (int i = 0; i < depth; i++) src += "}\n";
    return src + "return t;\n}\n";
}

// The scopes follow one another, so defers(20, 2) has 40 in the function but at most 20 pending at
// once.
std::string defers(int per_scope, int scopes) {
    std::string src = "fn main() -> i32 {\n    var t = 0;\n";
    for (int s = 0; s < scopes; s++) {
        src += "{\n";
        for (int i = 0; i < per_scope; i++) src += "defer t += 1;\n";
        src += "}\n";
    }
    return src + "return t;\n}\n";
}

}  // namespace

struct StatementLowering : LowerFixture {};

TEST_F(StatementLowering, LimitsAreErrorsAtTheirPlace) {
    struct Case {
        const char *name;
        std::string src;
        const char *diag;  // the one expected, or "" for none
    } cases[] = {
        {"32 nested loops", nested_loops(32), ""},
        {"33 nested loops", nested_loops(33), "35:1 loops nest too deeply to be lowered: a function may nest at most 32 loops"},
        {"128 defers in a scope", defers(128, 1), ""},
        {"300 defers in a scope", defers(300, 1), ""},
        {"40 defers in scopes one after the other", defers(20, 2), ""},
    };
    for (const Case &c : cases) {
        // A module is expected even for the 33 loops: the reported error does not make lower()
        // give null.
        ASSERT_NE(lower(c.src), nullptr) << c.name;
        // The case after the 33 loops expects no diagnostics, so lower() has to start with an
        // empty list.
        if (!*c.diag) EXPECT_TRUE(diags.empty()) << c.name << ": " << all_diags();
        else EXPECT_EQ(all_diags(), c.diag) << c.name;
    }
}

TEST_F(StatementLowering, InterimAnswersOncePerConstruct) {
    struct Case {
        const char *src;
        const char *diag;
    } cases[] = {
        {"fn main() -> i32 {\n    let s = \"text\";\n    match (s) {\n        \"a\" => { return 1; }\n        _ => { return 0; }\n    }\n}\n",
         ""},
        {"@profile(t0);\nfn main() -> i32 { return 0; }\n#bytecode(x64)\nfn one() -> i64 {\n    mov(rax, 1);\n    ret();\n}\n",
         ""},
        {"fn main() -> i32 {\n    for (c in \"ab\") { }\n    return 0;\n}\n", ""},
        {"fn f() -> ?i32 {\n    var x: ?i32 = 4;\n    return x;\n}\n", ""},
    };
    for (const Case &c : cases) {
        ASSERT_NE(lower(c.src), nullptr) << c.src;
        if (!*c.diag) EXPECT_TRUE(diags.empty()) << c.src << ": " << all_diags();
        else EXPECT_EQ(all_diags(), c.diag) << c.src;
    }
}

TEST_F(StatementLowering, SilentRunsReportNothing) {
    // Forty loops are past the limit of 32 and would report an error if the second argument did
    // not silence the run. The module still comes back with main in it.
    TacModule *m = lower(nested_loops(40), true);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty()) << all_diags();
    EXPECT_NE(fn(m, "main"), nullptr);
}

TEST_F(StatementLowering, TwoThreadsListLikeOneAfterTheOther) {
    const std::string a = nested_loops(3) + "fn g(n: i64) -> i64 {\n    var t = 0;\n    for (i in 0..n) { t += i; }\n    return t;\n}\n";
    const std::string b = defers(5, 3);
    std::string alone_a = listing(lower(a)), alone_b = listing(lower(b));
    ASSERT_FALSE(alone_a.empty());
    std::string threaded_a, threaded_b;
    struct Alone : LowerFixture {
        // testing::Test leaves TestBody pure virtual, so a fixture made by hand needs one, here
        // empty.
        void TestBody() override {}
    };
    // The fixtures are made and destroyed on this thread: a test object touches the test
    // framework's own state.
    Alone fa, fb;
    // std::cref below passes a and b without a copy; they and the output strings outlive the
    // threads, which are joined before the test ends.
    auto run = [](Alone *f, const std::string &src, std::string *out) { *out = listing(f->lower(src)); };
    std::thread t1(run, &fa, std::cref(a), &threaded_a), t2(run, &fb, std::cref(b), &threaded_b);
    t1.join();
    t2.join();
    EXPECT_EQ(threaded_a, alone_a);
    EXPECT_EQ(threaded_b, alone_b);
}

// errdefers run on error returns only; in the three-state shape an absent success is no error.
TEST_F(StatementLowering, ErrdefersRunOnErrorExitsOnly) {
    // z is 0, so an errdefer that runs divides by zero and traps. Counting these traps in a
    // function's code shows whether the errdefer was lowered into one of its exits.
    TacModule *m = lower("enum Err : u8 { none; bad; }\n"
                         "fn fails() -> i32 or Err {\n    var z = 0;\n    errdefer z = 1 / z;\n    return Err.bad;\n}\n"
                         "fn works() -> i32 or Err {\n    var z = 0;\n    errdefer z = 1 / z;\n    return 5;\n}\n"
                         "fn absent() -> ?i32 or Err {\n    var z = 0;\n    errdefer z = 1 / z;\n    return null;\n}\n"
                         "fn main() -> i32 {\n    return 0;\n}\n");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(diags.empty()) << all_diags();
    // The machine takes a function by its index, the distance from the start of the module's
    // array.
    auto index = [&](const char *name) { return i32(fn(m, name) - m->fns); };
    EXPECT_EQ(traps(m, "fails", "division by zero"), 1u) << listing(m);
    EXPECT_EQ(traps(m, "works", "division by zero"), 0u) << listing(m);
    EXPECT_EQ(traps(m, "absent", "division by zero"), 0u) << listing(m);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_vm_run_fn(m, index("fails")), -1);
    std::string trap = testing::internal::GetCapturedStdout();
    EXPECT_NE(trap.find("trap: division by zero at t.vesk:4:"), std::string::npos) << trap;
    EXPECT_NE(vesk_vm_run_fn(m, index("works")), -1);
}
