// Two native builds on two threads at once, one unoptimised and one optimised: each thread's
// setting is its own, so each gets the bytes the same build makes alone; and two planned builds
// of different programs at once: the planner writes nothing that another build reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compile_source.h"
#include "front/targets.h"
#include "writers/front_door.h"
#include "x64/x64.h"

namespace {

// A small function the optimised build inlines, a loop and a string.
constexpr const char *kProgram =
    "fn twice(x: i64) -> i64 { return x * 2; }\n"
    "fn sum(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0; while (i < n) { s = s + twice(i); i = i + 1; } return s; }\n"
    "fn main() -> i32 { let m = \"threads\\n\"; __syscall3(1, 1, &m[0] as i64, m.len); return sum(10) as i32; }\n";

// Vectors in registers and in slots, floats, a loop with a call: every class the planner fills.
constexpr const char *kPlanned =
    "fn keep(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0; while (i < n) { s = s + i; i = i + 1; } return s; }\n"
    "fn mix(x: u32, f: f64) -> f64 {\n"
    "    let a: u32x4 = [x, x + 1, x + 2, x + 3];\n"
    "    var b: u32x4 = [7, 11, 13, 17];\n"
    "    var g = f;\n"
    "    for (k in 0..4) { b = a - b; g = g * 1.5 + (keep(k) as f64); }\n"
    "    return g + (b[1] as f64);\n"
    "}\n"
    "fn main() -> i32 { return (mix(3, 0.5) as i64 % 100) as i32; }\n";

// The executable's bytes, or the reason there are none.
std::string build(bool optimize, const char *program = kProgram) {
    CompiledSource c = compile_source("threads.vesk", program, TARGET_LINUX);
    std::string out;
    if (!c.module) {
        out = "compile: " + c.errors;
    } else {
        x64_codegen_set_optimize(optimize);
        u8 *bytes = nullptr;
        u32 size = 0;
        const char *error = nullptr;
        if (vesk_emit_executable(c.arena, c.module, TARGET_LINUX, "threads", nullptr, &bytes, &size, &error))
            out.assign(reinterpret_cast<const char *>(bytes), size);
        else
            out = std::string("emit: ") + (error ? error : "no reason");
        std::free(bytes);
    }
    if (c.arena) vesk_arena_destroy(c.arena);
    return out;
}

TEST(NativeThreads, TwoBuildsWithTheirOwnSettings) {
    const std::string alone[2] = {build(false), build(true)};
    ASSERT_GT(alone[0].size(), 64u) << alone[0];
    ASSERT_GT(alone[1].size(), 64u) << alone[1];
    ASSERT_NE(alone[0], alone[1]);  // else the test could not tell the settings apart
    x64_codegen_set_optimize(0);
    std::string got[2][4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            for (std::string &g : got[i]) g = build(i == 1);
        });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++)
        for (const std::string &g : got[i]) EXPECT_TRUE(g == alone[i]) << "thread " << i << ": " << g.substr(0, 200);
    EXPECT_EQ(x64_codegen_optimize(), 0);  // the threads' settings stayed theirs
}

TEST(NativeThreads, TwoPlannedBuildsAtOnce) {
    const char *programs[2] = {kProgram, kPlanned};
    const std::string alone[2] = {build(true, programs[0]), build(true, programs[1])};
    ASSERT_GT(alone[0].size(), 64u) << alone[0];
    ASSERT_GT(alone[1].size(), 64u) << alone[1];
    std::string got[2][4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            for (std::string &g : got[i]) g = build(true, programs[i]);
        });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++)
        for (const std::string &g : got[i]) EXPECT_TRUE(g == alone[i]) << "thread " << i << ": " << g.substr(0, 200);
}

}  // namespace
