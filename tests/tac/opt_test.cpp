// The optimiser's rewrites, before and after: each fixture of tests/data/tac/opt is a program
// whose function "f" goes through the listed configurations (inliner mode, ISA); the listing
// of every result, with the types of what it added, is compared with <name>.out
// (VESK_UPDATE=1 writes it). Every result must keep the optimiser's promises, leave its input's
// "tac-full 1" text as it was, and give the VM the same answers as the input for each of the
// fixture's arguments.
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_tools.h"
#include "opt_check.h"
#include "opt_gen.h"
#include "tac_build.h"
#include "tac_text.h"

namespace fs = std::filesystem;

namespace {

// Passes are run over small TAC functions and judged by listings, pointers and VM answers. In the
// fixture test a function goes from text through the optional inliner into the optimiser; its
// listing is compared with a stored file and the VM runs the result beside the input. The other
// tests build modules from text or with a builder and check one property at a time, such as
// limits, recursion flags or thread independence. They read pointer equality as "unchanged", so
// they keep the arena, which holds inputs and results alike, until the last comparison.
struct Config {
    i32 mode;  // inliner mode, -1 for no inlining
    u32 isa;
};

// The name is the stem of both files, name.tac for the program and name.out for the expected text.
// args needs at least one entry, because the test makes a first VM run with args[0].
struct Fixture {
    const char *name;
    // Order matters: the texts of the configurations are joined in this order into the one .out
    // file.
    std::vector<Config> configs;
    std::vector<std::vector<i64>> args;  // calls of f the VM compares
};

const std::vector<std::vector<i64>> kOneArg = {{INT64_MIN}, {-1000}, {-21}, {-1}, {0},  {1},  {2},    {7},
                                                {8},         {9},     {10},  {11}, {15}, {19}, {20}, {21},
                                                {1000},      {INT64_MAX}};
const std::vector<std::vector<i64>> kCounts = {{-3}, {0}, {1}, {2}, {5}, {9}};
const std::vector<std::vector<i64>> kPairs = {{0, 0}, {3, 4}, {-5, 2}, {9, -1}, {1, 1000}, {-1, -1}, {7, 3}};
// One call without arguments, not an empty list of calls: the outer braces hold a single empty
// vector.
const std::vector<std::vector<i64>> kNone = {{}};
// Doubles as bit patterns: 3.0, -1.5, 0, 1e300, a denormal.
const std::vector<std::vector<i64>> kFloats = {{4613937818241073152}, {-4613937818241073152 ^ 0x0008000000000000},
                                               {0}, {0x7e37e43c8800759c}, {1}};

// A negative mode skips the inliner, so the optimiser gets the module's own record.
const Config kIsa0{-1, 0}, kIsa1{-1, 1};

// Rows are independent, since the loop gives each its own arena and output file. A new row needs
// its .tac file with a function named "f".
const Fixture kFixtures[] = {
    {"range_fused", {kIsa0}, kOneArg},
    {"range_strict", {kIsa0}, kOneArg},
    {"range_hi_below_lo", {kIsa0}, kOneArg},
    {"range_unsigned", {kIsa0}, kOneArg},
    {"range_unsigned_never", {kIsa0}, kOneArg},
    {"range_call_between", {kIsa0}, kOneArg},
    {"constant_time", {kIsa0}, kOneArg},
    {"float_div", {kIsa0}, kFloats},
    {"global_stores", {kIsa0}, kOneArg},
    {"speculate", {kIsa0}, kOneArg},
    {"speculate_read_outside", {kIsa0}, kOneArg},
    {"speculate_store_between", {kIsa0}, kOneArg},
    {"frame_replaced", {kIsa0}, kCounts},
    {"frame_kept", {kIsa0}, kOneArg},
    {"local_addr_store", {kIsa0}, kOneArg},
    {"carry_chain", {kIsa0}, kPairs},
    {"forward_store", {kIsa0}, kCounts},
    {"bounded_mod", {kIsa0}, kPairs},
    {"value_numbering", {kIsa0}, kOneArg},
    {"pair_dead", {kIsa0}, kNone},
    {"pair_forward", {kIsa0}, kNone},
    {"pair_numbering", {kIsa0}, kNone},
    {"hoist", {kIsa0}, {{3, 4}, {0, 1}, {5, -2}, {-1, 3}}},
    {"hoist_merge", {kIsa0, kIsa1}, {{3, 4}, {0, 1}, {5, -2}}},
    {"hoist_merge_read_after", {kIsa1}, {{3, 4}, {0, 1}, {5, -2}}},
    {"preheader_new", {kIsa0}, {{3, 4}, {0, 9}, {7, 6}, {9, 2}}},
    {"strength", {kIsa0, kIsa1}, {{0}, {1}, {4}, {10}}},
    {"promote", {kIsa0}, kCounts},
    {"promote_call", {kIsa0}, kCounts},
    {"count_down", {kIsa0, kIsa1}, kCounts},
    {"count_down_unsigned", {kIsa0, kIsa1}, {{0}, {1}, {2}, {5}, {9}}},
    {"count_down_counter_read_after", {kIsa1}, kCounts},
    {"count_down_start_defined_twice", {kIsa1}, kCounts},
    {"inline", {{0, 0}, {1, 1}, {2, 0}}, kCounts},
    {"volatile", {kIsa0, kIsa1}, kOneArg},
};

// Names carry a length, so the lengths are compared first and memcmp stays within both strings. An
// unknown name gives kTacNoIndex.
u32 fn_index(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == std::strlen(name) && std::memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0)
            return i;
    return kTacNoIndex;
}

// What the VM answers for f(args): its result, or the error it ended with, and the globals.
std::string call_in_vm(TacModule *m, u32 f, const std::vector<i64> &args) {
    VmOptions o{};
    // The VM is new for each call, so the global slots read below belong to this call's own VM and
    // not to an earlier run's.
    Vm *vm = vesk_vm_create(m, &o);
    if (!vm) return "no vm";
    // Arguments travel as raw 64-bit words: -1 goes in as 2^64 - 1, and the result is turned back
    // into a signed number when printed.
    std::vector<u64> a(args.begin(), args.end());
    u64 r = vesk_vm_call(vm, f, a.data(), u32(a.size()));
    // An error replaces the result, since r means nothing then. The text is copied into the string
    // before the VM is destroyed.
    std::string out = vm->error ? std::string("error ") + vm->error : "result " + std::to_string(i64(r));
    // Globals are added after an error too, so a store wrongly moved across a trap changes the
    // answer. A result of 42 with globals 7 and 0 reads "result 42 7 0".
    for (u32 g = 0; g < m->global_count; g++) out += " " + std::to_string(i64(*vesk_vm_global_slot(vm, g)));
    vesk_vm_destroy(vm);
    return out;
}

// Covers the half-open range from..to, so from 5 to 7 lists r5 and r6. A type without a name
// prints as "?", because a null pointer must not reach std::string.
std::string type_list(const TacFn *fn, u32 from, u32 to, bool locals) {
    std::string s;
    for (u32 i = from; i < to; i++) {
        u32 k = locals ? tac_fn_local_type(fn, i) : tac_fn_reg_type(fn, i);
        s += " " + std::string(locals ? "l" : "r") + std::to_string(i) + ":" + (tac_rtype_name(k) ? tac_rtype_name(k) : "?");
    }
    return s;
}

// Returns the listing for one configuration. Problems are not asserted here but written into the
// text as lines with FAULT or DIFFERS, which the calling test searches for.
std::string run_config(Arena *arena, TacModule *m, u32 f, const Config &c, const Fixture &fx) {
    const TacFn *in = &m->fns[f];
    if (c.mode >= 0) in = tac_inline_fn(arena, m, f, u32(c.mode), tac_recursive_fns(arena, m));
    const TacFn *out = tac_opt_fn_isa(arena, in, c.isa);
    // "unchanged" means that the very same record came back, not a new one with equal contents.
    std::string text = "== " + (c.mode >= 0 ? "inliner mode " + std::to_string(c.mode) + ", " : std::string()) +
                       "isa " + std::to_string(c.isa) + (out == in ? ", unchanged" : "") + "\n";
    // The inliner hands back the module's record when it did nothing; the intermediate listing is
    // then left out.
    if (in != &m->fns[f]) text += "-- inlined\n" + tac_capture([&](FILE *o) { tac_dump_fn(in, m, o); });
    text += tac_capture([&](FILE *o) { tac_dump_fn(out, m, o); });
    // Additions are numbered from the old count upwards, so the difference of the counts names
    // exactly the new ones.
    if (out->regs > in->regs) text += "new registers" + type_list(out, in->regs, out->regs, false) + "\n";
    if (out->locals > in->locals) text += "new locals" + type_list(out, in->locals, out->locals, true) + "\n";
    if (out != in)
        for (const std::string &fault : opt_promise_faults(m, f, in, out)) text += "FAULT " + fault + "\n";
    // The VM judges: the module with f replaced must answer every call as the input does.
    std::vector<TacFn> fns;
    TacModule copy = opt_module_with(m, f, *out, fns);
    for (const std::vector<i64> &args : fx.args) {
        // The reference is the module's original f, not the inlined form, so a wrong answer from
        // either the inliner or the optimiser shows up here.
        std::string want = call_in_vm(m, f, args), got = call_in_vm(&copy, f, args);
        if (want != got) {
            text += "DIFFERS for";
            for (i64 a : args) text += " " + std::to_string(a);
            text += ": " + want + " before, " + got + " after\n";
        }
    }
    return text;
}

TEST(TacOpt, BeforeAndAfterFixtures) {
    fs::path dir = fs::path(VESK_TEST_DATA) / "tac" / "opt";
    for (const Fixture &fx : kFixtures) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = tac_from_text(arena, read_whole_file((dir / (std::string(fx.name) + ".tac")).string()));
        ASSERT_NE(m, nullptr) << fx.name;
        // The input is verified strictly first, so that a later failure points at the passes and
        // not at a malformed fixture.
        ASSERT_EQ(tac_faults(m, TAC_VERIFY_STRICT), std::vector<std::string>{}) << fx.name;
        u32 f = fn_index(m, "f");
        ASSERT_NE(f, kTacNoIndex) << fx.name;
        // One VM run first: it writes the module's string relocations once.
        call_in_vm(m, f, fx.args[0]);
        // Taken after the first VM run, which writes to the module; taken earlier, it would differ
        // from the text after the configurations for that reason alone.
        std::string before = tac_full_text(m);
        std::string got;
        for (const Config &c : fx.configs) got += run_config(arena, m, f, c, fx);
        EXPECT_EQ(tac_full_text(m), before) << fx.name << ": the input changed";
        fs::path want = dir / (std::string(fx.name) + ".out");
        // Update mode replaces only the comparison of listings. The two searches below still run,
        // so a result with FAULT or DIFFERS fails even while it is being written.
        if (tac_update_fixtures()) std::ofstream(want, std::ios::binary) << got;
        else EXPECT_EQ(got, read_whole_file(want.string())) << fx.name;
        EXPECT_EQ(got.find("FAULT"), std::string::npos) << fx.name;
        EXPECT_EQ(got.find("DIFFERS"), std::string::npos) << fx.name;
        vesk_arena_destroy(arena);
    }
}

}  // namespace

namespace {

// A function of n blocks, each jumping to the next, the last returning.
TacModule *chain(Arena *arena, u32 n) {
    // n must be at least 1, since n - 1 is unsigned and would wrap for 0. The builder starts with
    // block 0, which is why only n - 1 blocks are added.
    TacModule *m = tac_module_create(arena);
    TacFnBuilder b = tac_build_fn(m, "f", 0);
    tac_fn_reserve_blocks(b.f(), n);
    for (u32 i = 1; i < n; i++) b.new_block();
    for (u32 i = 0; i + 1 < n; i++) {
        // Setting block chooses where the next instruction goes; after the loop above it has to be
        // set back to the start.
        b.block = i;
        b.jump(i + 1);
    }
    b.block = n - 1;
    b.ret(b.konst(1));
    return m;
}

TEST(TacOpt, LimitsAndNothingToDoGiveTheSameRecord) {
    Arena *arena = vesk_arena_create(0);
    TacModule *empty = tac_module_create(arena);
    tac_fn_create(empty, "e", 1, 0);
    EXPECT_EQ(tac_opt_fn(arena, &empty->fns[0]), &empty->fns[0]);
    TacModule *big = chain(arena, 100001);
    // The text is kept as well as the pointer: the same pointer coming back does not rule out a
    // change made in place.
    std::string before = tac_full_text(big);
    // A function with this many blocks is passed over whole, while the chain of 3 below comes back
    // because there is nothing to improve.
    EXPECT_EQ(tac_opt_fn_isa(arena, &big->fns[0], 1), &big->fns[0]);
    TacModule *fine = chain(arena, 3);
    EXPECT_EQ(tac_opt_fn(arena, &fine->fns[0]), &fine->fns[0]);
    EXPECT_EQ(tac_full_text(big), before);
    EXPECT_EQ(tac_opt_fn_isa(arena, nullptr, 0), nullptr);
    vesk_arena_destroy(arena);
}

TEST(TacOpt, RegistersThatNameLocalsAreLeftAlone) {
    // Register 2 of a function of 2 registers names local 0's type: adding registers would
    // give it another meaning, so such a function is not optimised.
    Arena *arena = vesk_arena_create(0);
    // With regs=2 the registers are r0 and r1, so r2 in the add stands for local 0. The repeated
    // const_int gives the optimiser something to remove, so getting the same record back shows the
    // function was skipped.
    TacModule *m = tac_from_text(arena, R"(tac-full 1
functions
fn 0 "f"
  layout params=1 locals=1 regs=2 ret=i64
  block 0
    const_int d=1 a=#4
    const_int d=1 a=#4
    add d=1 a=r2 b=r1
    ret a=r1
end
)");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(tac_opt_fn(arena, &m->fns[0]), &m->fns[0]);
    vesk_arena_destroy(arena);
}

TEST(TacInline, FunctionsThatDoNotQualifyComeBackUnchanged) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = chain(arena, 50001);
    TacFnBuilder leaf = tac_build_fn(m, "leaf", 0);
    leaf.ret(leaf.konst(2));
    // A second builder over function 0, which chain has already finished, to put a call into its
    // first block.
    TacFnBuilder b{m, 0, 0, SrcPos{}};
    b.block = 0;
    // Empties block 0 by dropping its jump. The call would otherwise land behind the block's last
    // jump; the jump is emitted again after it.
    m->fns[0].blocks[0].count = 0;
    b.call(b.reg(), 1, {});
    b.jump(1);
    // The callee is a one-block leaf, so it is the size of the caller that sends the record back.
    EXPECT_EQ(tac_inline_fn(arena, m, 0, 0, nullptr), &m->fns[0]);
    // The module holds two functions, so index 7 is out of range and gives null, as a null module
    // does.
    EXPECT_EQ(tac_inline_fn(arena, m, 7, 0, nullptr), nullptr);
    EXPECT_EQ(tac_inline_fn(arena, nullptr, 0, 0, nullptr), nullptr);
    // The function f has a TAC body with a call of the small g, but it also carries an asm
    // section, and with that it is returned as it is.
    TacModule *asm_module = tac_from_text(arena, R"(tac-full 1
functions
fn 0 "f"
  asm
    conv 0 len=1 calls=0 bytes=c3
    conv 1 len=1 calls=0 bytes=c3
  layout regs=1 ret=i64
  block 0
    call d=0 a=#1 x=0
    ret a=r0
fn 1 "g"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#1
    ret a=r0
end
)");
    ASSERT_NE(asm_module, nullptr);
    EXPECT_EQ(tac_inline_fn(arena, asm_module, 0, 0, nullptr), &asm_module->fns[0]);
    vesk_arena_destroy(arena);
}

TEST(TacInline, RecursionFlagsFollowCyclesOfDirectCalls) {
    Arena *arena = vesk_arena_create(0);
    // "even" and "odd" form a cycle and "self" calls itself. "caller" calls into both but nothing
    // leads back to it, so its flag stays 0.
    TacModule *m = tac_from_text(arena, R"(tac-full 1
functions
fn 0 "even"
  layout regs=1
  block 0
    call a=#1 x=0
    ret
fn 1 "odd"
  layout regs=1
  block 0
    call a=#0 x=0
    ret
fn 2 "caller"
  layout regs=1
  block 0
    call a=#0 x=0
    call a=#3 x=0
    ret
fn 3 "self"
  layout regs=1
  block 0
    call a=#3 x=0
    ret
fn 4 "alone"
  layout regs=1
  block 0
    ret
end
)");
    ASSERT_NE(m, nullptr);
    u8 *flags = tac_recursive_fns(arena, m);
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(std::vector<u8>(flags, flags + 5), (std::vector<u8>{1, 1, 0, 1, 0}));
    // A recursive function is never inlined into, and is never inlined.
    EXPECT_EQ(tac_inline_fn(arena, m, 0, 0, flags), &m->fns[0]);
    // Both callees of "caller" are recursive, so no call is left to inline and the record itself
    // comes back.
    EXPECT_EQ(tac_inline_fn(arena, m, 2, 1, flags), &m->fns[2]);
    vesk_arena_destroy(arena);
}

TEST(TacInline, ACallBeforeAFallThroughContinuesAtTheNextBlock) {
    Arena *arena = vesk_arena_create(0);
    // Block 0 ends in a call without a jump, and control falls through into block 1.
    TacModule *m = tac_from_text(arena, R"(tac-full 1
functions
fn 0 "f"
  layout params=1 regs=3 ret=i64
  block 0
    arg a=r0 b=#0
    call d=1 a=#1 x=1
  block 1
    ret a=r1
fn 1 "twice"
  layout params=1 regs=2 ret=i64
  block 0
    add d=1 a=r0 b=r0
    ret a=r1
end
)");
    ASSERT_NE(m, nullptr);
    const TacFn *in = tac_inline_fn(arena, m, 0, 0, nullptr);
    ASSERT_NE(in, &m->fns[0]);
    // The two blocks of f, then the copied body of "twice" as block 2 and the continuation after
    // the call as block 3.
    ASSERT_EQ(in->block_count, 4u);
    const TacBasicBlock &cont = in->blocks[3];
    ASSERT_GT(cont.count, 0u);
    // The continuation now stands last, so falling through no longer reaches block 1; it needs an
    // explicit jump there.
    EXPECT_EQ(cont.ins[cont.count - 1].op, u32(TAC_JUMP));
    EXPECT_EQ(cont.ins[cont.count - 1].a.value, 1);
    EXPECT_EQ(call_in_vm(m, 0, {21}), "result 42");
    std::vector<TacFn> fns;
    TacModule copy = opt_module_with(m, 0, *in, fns);
    EXPECT_EQ(call_in_vm(&copy, 0, {21}), "result 42");
    vesk_arena_destroy(arena);
}

TEST(TacRareBlocks, TheEqualSideOfATestAndWhatOnlyItReaches) {
    Arena *arena = vesk_arena_create(0);
    // Block 1 is the equal side of the test and block 2 is reached only from it, so both are rare.
    // Block 4 is also reached from block 3, the common side, and so is not.
    TacModule *m = tac_from_text(arena, R"(tac-full 1
functions
fn 0 "f"
  layout params=2 regs=4 ret=i64
  block 0
    cmp_eq d=2 a=r0 b=r1
    branch a=r2 b=#1 x=3
  block 1
    jump a=#2
  block 2
    jump a=#4
  block 3
    jump a=#4
  block 4
    ret a=r0
end
)");
    ASSERT_NE(m, nullptr);
    u8 flags[5];
    ASSERT_TRUE(tac_rare_blocks(&m->fns[0], flags));
    EXPECT_EQ(std::vector<u8>(flags, flags + 5), (std::vector<u8>{0, 1, 1, 0, 0}));
    vesk_arena_destroy(arena);
}

TEST(TacOpt, TheListingStageOptimisesEveryLiveFunctionInANewArray) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_from_text(
        arena, read_whole_file((fs::path(VESK_TEST_DATA) / "tac" / "opt" / "range_fused.tac").string()));
    ASSERT_NE(m, nullptr);
    // The old array and its blocks are remembered, since the stage puts a new array into m->fns
    // and must leave the old records as they were.
    TacFn *old = m->fns;
    TacBasicBlock *old_blocks = old[0].blocks;
    ASSERT_TRUE(tac_optimize_module_for_listing(m, false));
    EXPECT_NE(m->fns, old);
    EXPECT_EQ(old[0].blocks, old_blocks);
    EXPECT_NE(m->fns[0].blocks, old_blocks);
    // The exact register count of the optimised fixture; a rewrite that needs more or fewer
    // registers changes it.
    EXPECT_EQ(m->fns[0].regs, 13u);
    EXPECT_EQ(tac_faults(m, TAC_VERIFY_BASIC), std::vector<std::string>{});
    vesk_arena_destroy(arena);
}

}  // namespace

namespace {

// The optimiser keeps no state of its own: two threads, each with its own arena, optimise the
// same program at once and get what one thread gets alone.
TEST(TacOpt, TwoThreadsWithTwoArenasGetTheSameResults) {
    Arena *arena = vesk_arena_create(0);
    OptGenOptions o;
    o.segments = 30;
    TacModule *m = opt_gen_program(arena, 99, o);
    ASSERT_NE(m, nullptr);
    // Every field of every instruction and the counts, without a file (the listing writers
    // work through files, which the threads would share).
    auto listing = [&]() {
        // Each run allocates in its own arena and shares only the module, which it reads. The
        // arena is gone on return, so the result is text made of values, without pointers.
        Arena *mine = vesk_arena_create(0);
        u8 *rec = tac_recursive_fns(mine, m);
        std::string out;
        auto put = [&](i64 v) { out += std::to_string(v) + ' '; };
        for (u32 round = 0; round < 4; round++)
            for (u32 i = 0; i < m->fns_count; i++) {
                // The four rounds give the pairs of mode and ISA (0,0), (1,1), (2,0) and (0,1).
                const TacFn *f = tac_opt_fn_isa(mine, tac_inline_fn(mine, m, i, round % 3, rec), round % 2);
                put(f->regs);
                put(f->locals);
                for (u32 b = 0; b < f->block_count; b++) {
                    out += '\n';
                    for (u32 k = 0; k < f->blocks[b].count; k++) {
                        const TacIns &in = f->blocks[b].ins[k];
                        for (i64 v : {i64(in.op), i64(in.d), i64(in.a.kind), in.a.value, i64(in.b.kind), in.b.value,
                                      i64(in.x), i64(in.c)})
                            put(v);
                    }
                }
            }
        vesk_arena_destroy(mine);
        return out;
    };
    // The single run is finished before the threads start. Each thread then writes a string of its
    // own, which is read only after both joins.
    std::string alone = listing(), first, second;
    std::thread a([&] { first = listing(); });
    std::thread b([&] { second = listing(); });
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
    vesk_arena_destroy(arena);
}

}  // namespace
