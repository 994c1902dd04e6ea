// Two AArch64 builds on two threads at once, one unoptimised and one optimised: each thread's
// setting is its own, so each gets the bytes the same build makes alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arm64/arm64.h"
#include "compile/entry.h"
#include "front/targets.h"
#include "writers/front_door.h"

namespace {

// A small function the optimised build inlines, a loop and a string.
constexpr const char *kProgram =
    "@profile(t0);\n"
    "fn twice(x: i64) -> i64 { return x * 2; }\n"
    "fn sum(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0; while (i < n) { s = s + twice(i); i = i + 1; } return s; }\n"
    "fn main() -> i32 { let m = \"threads\"; return (sum(10) + m.len) as i32; }\n";

struct Errors {
    std::string text;
    static void fn(const Diag *d, void *user) { static_cast<Errors *>(user)->text += std::string(d->message) + "\n"; }
};

// A second program whose plans give other registers: six values live across a recursive call.
// Both are t0 programs, which get no stack guard: the handler's functions, the same in both,
// would give out every register and leave the masks alike.
constexpr const char *kLeafProgram =
    "@profile(t0);\n"
    "fn down(n: i64, a: i64, b: i64, c: i64, d: i64, e: i64) -> i64 {\n"
    "    if (n == 0) { return a + b + c + d + e; }\n"
    "    return down(n - 1, a, b, c, d, e) + a * b + c * d + e * n;\n"
    "}\n"
    "fn main() -> i32 { return (down(4, 1, 2, 3, 4, 5) % 100) as i32; }\n";

// The executable's bytes, or the reason there are none; *used, when given, the general
// registers this thread's plans gave out.
std::string build(bool optimize, const char *program = kProgram, u32 *used = nullptr) {
    RootInput in{};
    in.path = "threads.vesk";
    in.text = program;
    in.len = std::strlen(program);
    in.target = TARGET_LINUX_ARM64;
    in.platform = 1;
    Errors errors;
    in.diag = Errors::fn;
    in.user = &errors;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    TacModule *m = compile_for_vm(&in, &arena, &root);
    std::string out;
    if (!m || !errors.text.empty()) {
        out = "compile: " + errors.text;
    } else {
        aarch64_codegen_set_optimize(optimize);
        u8 *bytes = nullptr;
        u32 size = 0;
        const char *error = nullptr;
        if (vesk_emit_executable(arena, m, TARGET_LINUX_ARM64, "threads", nullptr, &bytes, &size, &error))
            out.assign(reinterpret_cast<const char *>(bytes), size);
        else
            out = std::string("emit: ") + (error ? error : "no reason");
        std::free(bytes);
        if (used) *used = aarch64_codegen_used_regs();
    }
    vesk_arena_destroy(arena);
    return out;
}

TEST(A64NativeThreads, TwoBuildsWithTheirOwnSettings) {
    const std::string alone[2] = {build(false), build(true)};
    ASSERT_GT(alone[0].size(), 64u) << alone[0];
    ASSERT_GT(alone[1].size(), 64u) << alone[1];
    ASSERT_NE(alone[0], alone[1]);  // else the test could not tell the settings apart
    aarch64_codegen_set_optimize(0);
    std::string got[2][4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            for (std::string &g : got[i]) g = build(i == 1);
        });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++)
        for (const std::string &g : got[i]) EXPECT_TRUE(g == alone[i]) << "thread " << i << ": " << g.substr(0, 200);
    EXPECT_EQ(aarch64_codegen_optimize(), 0);  // the threads' settings stayed theirs
}

}  // namespace

// Two planned builds of different programs at once: each thread's registers-used mask and bytes
// are those its program gives alone.
TEST(A64NativeThreads, TwoPlannedBuildsKeepTheirRegisters) {
    const char *programs[2] = {kProgram, kLeafProgram};
    std::string alone[2];
    u32 used_alone[2] = {0, 0};
    for (int i = 0; i < 2; i++) alone[i] = build(true, programs[i], &used_alone[i]);
    ASSERT_NE(used_alone[0], used_alone[1]);  // else the test could not tell the threads apart
    std::string got[2][4];
    u32 used[2][4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 4; k++) got[i][k] = build(true, programs[i], &used[i][k]);
        });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 4; k++) {
            EXPECT_TRUE(got[i][k] == alone[i]) << "thread " << i;
            EXPECT_EQ(used[i][k], used_alone[i]) << "thread " << i;
        }
}
