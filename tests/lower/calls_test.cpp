// Call lowering seen in the module it makes: how far inline functions expand, what an
// expanded constant_time callee makes of its caller, and the arity backstop.
#include "lower_fixture.h"

namespace {

// A null f, which fn() returns for a name it does not find, ends the loop at once and counts as 0.
u32 count_op(const TacFn *f, u32 op) {
    u32 n = 0;
    for (u32 b = 0; f && b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].count; i++)
            if (f->blocks[b].ins[i].op == op) n++;
    return n;
}

}  // namespace

struct CallLowering : LowerFixture {};

TEST_F(CallLowering, InliningStopsAtItsLimits) {
    struct Case {
        const char *name;
        const char *src;
        // Only main's own TAC_CALLs are counted. In the chain of five, a, b, c and d expand into
        // main and the call to e stays, giving 1; without e, nothing stays. For the self call,
        // r(3) expands and the r(n - 1) inside the expanded body stays a call.
        u32 calls;  // calls left in main
    } cases[] = {
        {"a chain of five: four expand",
         "@inline fn a(x: i32) -> i32 { return b(x) + 1; }\n@inline fn b(x: i32) -> i32 { return c(x) + 1; }\n"
         "@inline fn c(x: i32) -> i32 { return d(x) + 1; }\n@inline fn d(x: i32) -> i32 { return e(x) + 1; }\n"
         "@inline fn e(x: i32) -> i32 { return x; }\nfn main() -> i32 { return a(1); }\n",
         1},
        {"a chain of four expands whole",
         "@inline fn a(x: i32) -> i32 { return b(x) + 1; }\n@inline fn b(x: i32) -> i32 { return c(x) + 1; }\n"
         "@inline fn c(x: i32) -> i32 { return d(x) + 1; }\n@inline fn d(x: i32) -> i32 { return x; }\n"
         "fn main() -> i32 { return a(1); }\n",
         0},
        {"a self call expands once",
         "@inline fn r(n: i32) -> i32 { if (n <= 0) { return 0; } return r(n - 1); }\nfn main() -> i32 { return r(3); }\n", 1},
        {"an optional result is never expanded",
         "@inline fn o(x: i32) -> ?i32 { return x; }\nfn main() -> i32 { let v = o(1); return 0; }\n", 1},
        {"a fallible result is never expanded",
         "enum E { Bad }\n@inline fn f(x: i32) -> i32 or E { return x; }\nfn main() -> i32 or E { return f(1); }\n", 1},
    };
    for (const Case &c : cases) {
        TacModule *m = lower(c.src);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_TRUE(diags.empty()) << c.name << ": " << all_diags();
        EXPECT_EQ(count_op(fn(m, "main"), TAC_CALL), c.calls) << c.name << "\n" << listing(m);
    }
}

// With c = 1, 0 - c is all ones and keeps a, while c - 1 is 0 and drops b, so pick(1, 5, 9) is 5.
// With c = 0 the two masks swap and b comes through.
TEST_F(CallLowering, AnExpandedConstantTimeCalleeMarksItsCaller) {
    TacModule *m = lower("@inline @constant_time fn pick(c: u64, a: u64, b: u64) -> u64 { return (a & (0 - c)) | (b & (c - 1)); }\n"
                         "fn main() -> i32 { if (pick(1, 5, 9) != 5) { return 1; } return 0; }\n"
                         "fn other() -> i32 { return 2; }\n");
    ASSERT_NE(m, nullptr);
    // No call left shows that pick was expanded, so the mark checked next is on a function that
    // holds its body.
    EXPECT_EQ(count_op(fn(m, "main"), TAC_CALL), 0u);
    EXPECT_EQ(fn(m, "main")->constant_time, 1);
    // other calls nothing, so its 0 shows that the mark belongs to the function that took in the
    // body and not to the whole module.
    EXPECT_EQ(fn(m, "other")->constant_time, 0);
}
