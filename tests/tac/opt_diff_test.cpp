// The VM judges the optimiser: random well-formed programs run unoptimised, with the VM's own
// optimisation, and with their functions inlined (modes 0 and 1) and optimised (ISA 0 and 1)
// before an unoptimised run; every run must end alike, with the same globals. The input
// module's "tac-full 1" text must not change. VESK_OPT_SEEDS=N runs N more seeds from
// VESK_OPT_SEED_BASE (default 1000000), every other one deep and long; a failing seed prints its
// program to become a fixture.
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "opt_check.h"
#include "opt_gen.h"
#include "tac_text.h"

namespace {

void judge(u64 seed, const OptGenOptions &options = OptGenOptions{}) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = opt_gen_program(arena, seed, options);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(tac_faults(m, TAC_VERIFY_STRICT), std::vector<std::string>{}) << "seed " << seed;
    // The first run writes the string relocations into the module once; the text is taken
    // after it.
    VmOutcome plain = opt_vm_run(m, false);
    std::string before = tac_full_text(m);
    ASSERT_EQ(plain.error, "") << "seed " << seed << " does not run:\n" << before;
    VmOutcome vm_opt = opt_vm_run(m, true);
    EXPECT_EQ(vm_opt, plain) << "the VM's optimisation, seed " << seed << "\n" << before;
    for (u32 mode = 0; mode < 2; mode++)
        for (u32 isa = 0; isa < 2; isa++) {
            TacModule *o = opt_module(arena, m, mode, isa);
            VmOutcome got = opt_vm_run(o, false);
            EXPECT_EQ(got, plain) << "mode " << mode << " isa " << isa << ", seed " << seed << "\n" << before;
        }
    EXPECT_EQ(tac_full_text(m), before) << "the input changed, seed " << seed;
    vesk_arena_destroy(arena);
}

// Seeds from `from` to `to`; with `mixed`, every other one a deep, long program.
void judge_range(u64 from, u64 to, bool mixed = false) {
    OptGenOptions deep;
    deep.segments = 20;
    deep.depth = 3;
    for (u64 seed = from; seed < to; seed++) {
        judge(seed, mixed && seed % 2 ? deep : OptGenOptions{});
        if (::testing::Test::HasFailure()) return;
    }
}

// Three hundred programs in four tests that can run side by side.
TEST(OptDifferential, Seeds1To75) { judge_range(1, 76); }
TEST(OptDifferential, Seeds76To150) { judge_range(76, 151); }
TEST(OptDifferential, Seeds151To225) { judge_range(151, 226); }
TEST(OptDifferential, Seeds226To300) { judge_range(226, 301); }

// Programs that once told the optimiser apart from the VM, kept as they were found.
TEST(OptDifferential, SeedsThatOnceFailed) {
    for (u64 seed : {u64(1000607)}) judge(seed);
}

TEST(OptDifferential, DeepAndLongPrograms) {
    OptGenOptions deep;
    deep.segments = 20;
    deep.depth = 3;
    for (u64 seed = 5000; seed < 5030; seed++) {
        judge(seed, deep);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(OptDifferential, MoreSeedsFromTheEnvironment) {
    const char *n = std::getenv("VESK_OPT_SEEDS");
    if (!n) GTEST_SKIP() << "set VESK_OPT_SEEDS=N to judge N more programs";
    const char *base = std::getenv("VESK_OPT_SEED_BASE");
    u64 from = base ? std::strtoull(base, nullptr, 10) : 1000000;
    judge_range(from, from + std::strtoull(n, nullptr, 10), true);
}

}  // namespace
