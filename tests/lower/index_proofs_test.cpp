// Index proofs of counting loops, as listings: whether each indexing of a function keeps its
// bounds check.
#include "lower_fixture.h"

namespace {

struct ProofCase {
    const char *name;
    const char *body;  // the body of `fn f(n: i64) -> i32`, with xs a 4-element array and s a slice of it
    // Counted as the traps in f that have the out-of-bounds message, so 0 means that the loop's
    // range was proof enough.
    u32 checks;        // bounds checks left in f
};

// N is 4 and M is 5, so 0..M reaches xs[4], one past the end. With i in 0..4, i + 1 reaches 4 and
// i - 1 starts at -1, so both keep their check; with i in 1..4, i - 1 stays within 0 to 2 and
// needs none. Assigning to s, or taking its address even after the loop, keeps the check.
const ProofCase kCases[] = {
    {"slice to its len", "for (i in 0..s.len) { t += s[i]; }", 0},
    {"slice from a literal 2", "for (i in 2..s.len) { t += s[i]; }", 0},
    {"slice from a variable", "var k = 1; for (i in k..s.len) { t += s[i]; }", 1},
    {"slice inclusive to len - 1", "for (i in 0..=s.len - 1) { t += s[i]; }", 1},
    {"array to its len", "for (i in 0..xs.len) { t += xs[i]; }", 0},
    {"store through the proof", "for (i in 0..s.len) { s[i] = 1; }", 0},
    {"assignment to the slice", "for (i in 0..s.len) { t += s[i]; s = s; }", 1},
    {"the address of s before the loop", "let p = &s; for (i in 0..s.len) { t += s[i]; }", 1},
    {"the address of s after the loop", "for (i in 0..s.len) { t += s[i]; } let p = &s;", 1},
    {"array range 0..4", "for (i in 0..4) { t += xs[i]; }", 0},
    {"array range plus 1", "for (i in 0..4) { t += xs[i + 1]; }", 1},
    {"array range minus 1", "for (i in 0..4) { t += xs[i - 1]; }", 1},
    {"array range 1..4 minus 1", "for (i in 1..4) { t += xs[i - 1]; }", 0},
    {"array range to N", "for (i in 0..N) { t += xs[i]; }", 0},
    {"array range to M", "for (i in 0..M) { t += xs[i]; }", 1},
    {"array range inclusive 0..=3", "for (i in 0..=3) { t += xs[i]; }", 0},
    {"array literal index", "t += xs[3];", 0},
    {"array variable index", "t += xs[n];", 1},
};

}  // namespace

struct IndexProofs : LowerFixture {};

TEST_F(IndexProofs, ChecksLeftByLoopShape) {
    for (const ProofCase &c : kCases) {
        // s is a slice of xs, so both have length 4, but only the array has that length in its
        // type.
        std::string src = std::string("const N = 4;\nconst M = N + 1;\nfn f(n: i64) -> i32 {\n    var t: i32 = 0;\n"
                                      "    var xs: [4]i32 = [1, 2, 3, 4];\n    var s: []i32 = xs;\n    ") +
                          c.body + "\n    return t;\n}\n";
        TacModule *m = lower(src);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_TRUE(diags.empty()) << c.name << ": " << all_diags();
        EXPECT_EQ(traps(m, "f", "index out of bounds"), c.checks) << c.name << "\n" << listing(m);
    }
}

// Each loop runs to s.len and would be proof for its own variable. The proofs for j0 and j7, the
// first and eighth loops, hold; j8 belongs to the ninth and keeps its check, so exactly one trap
// is left.
TEST_F(IndexProofs, NinthNestedLoopProvesNothingMore) {
    std::string src = "fn f() -> i32 {\n    var t: i32 = 0;\n    var xs: [4]i32 = [1, 2, 3, 4];\n    var s: []i32 = xs;\n";
    for (int i = 0; i < 9; i++) src += "for (j" + std::to_string(i) + " in 0..s.len) {\n";
    src += "t += s[j0] + s[j7] + s[j8];\n";
    for (int i = 0; i < 9; i++) src += "}\n";
    src += "return t;\n}\n";
    TacModule *m = lower(src);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(traps(m, "f", "index out of bounds"), 1u) << listing(m);
}
