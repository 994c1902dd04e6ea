// Fuel under tightened code: a checked Vm that counts only fuel runs each function tightened
// (locals in registers, copies and constants folded, jumps threaded, blocks merged, leaves run
// in place), and must count it as the optimised form it came from, which a checked Vm with
// any other limit runs as it is. Random programs run under both at many fuel limits must stop
// at the same instruction (every instruction has a line of its own), with the same count, the
// same globals and the same result; and each Vm's prepared code must be whole again after its
// fuel ran out mid-run, for the next run on it. VESK_FUEL_SEEDS=N judges N more programs.
#include <cstdlib>
#include <string>

#include "../tac/opt_check.h"
#include "../tac/opt_gen.h"
#include "vm/frames.h"
#include "vm_fixture.h"

namespace {

struct Ending {
    u64 result = 0;
    std::string error;
    i64 instructions = 0;
    std::vector<u64> globals;
    bool tightened = false;  // main ran tightened, with what to count for each instruction
    bool operator==(const Ending &o) const {
        return result == o.result && error == o.error && instructions == o.instructions && globals == o.globals;
    }
};

std::ostream &operator<<(std::ostream &os, const Ending &e) {
    os << "result " << e.result << ", " << (e.error.empty() ? "no error" : e.error) << " after " << e.instructions
       << " instructions, globals";
    for (u64 g : e.globals) os << ' ' << i64(g);
    return os;
}

// Runs main optimised under the fuel: counting only fuel, or (`as_written`) with an iteration
// limit no run reaches, which keeps the optimised forms as they are. Twice on the same Vm when
// `again`, the second run after a reset, which must end as the first.
Ending run(TacModule *m, i64 fuel, bool as_written, bool again = false) {
    VmOptions o{};
    o.optimize = 1;
    o.fuel = fuel;
    Vm *vm = vesk_vm_create(m, &o);
    Ending e;
    if (!vm) {
        e.error = "no vm";
        return e;
    }
    if (as_written) vm->iteration_limit = INT64_MAX;
    u32 main = fn_named(m, "main");
    for (int round = 0; round < (again ? 2 : 1); round++) {
        Ending now;
        now.result = vesk_vm_call(vm, main, nullptr, 0);
        now.error = vm->error ? vm->error : "";
        now.instructions = vm->instructions;
        for (u32 g = 0; g < m->global_count; g++)
            if (!m->globals[g].data_size) now.globals.push_back(*vesk_vm_global_slot(vm, g));
        now.tightened = vm->prepared && vm->prepared[main].fuel_rows;
        if (round == 1) EXPECT_EQ(now, e) << "the second run on the same Vm";
        else e = now;
        vesk_vm_reset(vm);
    }
    vesk_vm_destroy(vm);
    return e;
}

void judge(u64 seed, const OptGenOptions &options = OptGenOptions{}) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = opt_gen_program(arena, seed, options);
    ASSERT_NE(m, nullptr);
    // Every instruction at a line of its own, so that a trap names the one it came from.
    u32 line = 1;
    for (u32 f = 0; f < m->fns_count; f++)
        for (u32 b = 0; b < m->fns[f].block_count; b++)
            for (u32 i = 0; i < m->fns[f].blocks[b].count; i++) m->fns[f].blocks[b].ins[i].pos = SrcPos{0, line++, 1};
    Ending whole = run(m, INT64_MAX, false), written = run(m, INT64_MAX, true);
    ASSERT_EQ(whole, written) << "seed " << seed;
    ASSERT_EQ(whole.error, "") << "seed " << seed;
    EXPECT_TRUE(whole.tightened) << "seed " << seed;
    EXPECT_FALSE(written.tightened) << "seed " << seed;
    i64 total = whole.instructions;
    // The first instructions one by one, then limits spread over the whole run, the last ones
    // and one past the end.
    std::vector<i64> limits;
    for (i64 n = 1; n <= 24 && n <= total; n++) limits.push_back(n);
    u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int k = 0; k < 40; k++) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        limits.push_back(1 + i64((x * 0x2545F4914F6CDD1Dull) % u64(total)));
    }
    for (i64 n : {total - 2, total - 1, total, total + 1})
        if (n >= 1) limits.push_back(n);
    for (i64 n : limits) {
        Ending counted = run(m, n, false, true), as_is = run(m, n, true);
        EXPECT_EQ(counted, as_is) << "seed " << seed << ", fuel " << n << " of " << total;
        if (n < total) EXPECT_EQ(counted.instructions, n + 1) << "seed " << seed << ", fuel " << n;
        if (::testing::Test::HasFailure()) break;
    }
    vesk_arena_destroy(arena);
}

TEST(FuelCount, RandomProgramsStopWhereTheirOptimisedFormWould) {
    OptGenOptions deep;
    deep.segments = 20;
    deep.depth = 3;
    for (u64 seed = 1; seed <= 40; seed++) {
        judge(seed, seed % 4 == 0 ? deep : OptGenOptions{});
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(FuelCount, MoreSeedsFromTheEnvironment) {
    const char *n = std::getenv("VESK_FUEL_SEEDS");
    if (!n) GTEST_SKIP() << "set VESK_FUEL_SEEDS=N to judge N more programs";
    OptGenOptions deep;
    deep.segments = 20;
    deep.depth = 3;
    u64 count = std::strtoull(n, nullptr, 10);
    for (u64 seed = 1000; seed < 1000 + count; seed++) {
        judge(seed, seed % 2 ? deep : OptGenOptions{});
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
