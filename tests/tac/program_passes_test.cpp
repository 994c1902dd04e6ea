// What the fixtures of e2e/tac_passes cannot show: the program passes when the arena runs out,
// string deduplication over random modules, and the edges of display names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "float_mod_cases.h"
#include "front/src_paths.h"
#include "front/targets.h"
#include "tac/program_passes.h"
#include "tac_build.h"
#include "tac_text.h"

namespace {

// Runs whole-module TAC passes on small modules built in memory and checks what they leave behind:
// listings, reports, function indexes and display names. The out-of-memory cases follow one order:
// build the module, record its text if needed, use up the arena, then run the pass, so that the
// failure falls in the pass and not in the setup. The deduplication test does not use the fixture;
// it makes a new arena and module in each round and compares what the instructions name before and
// after.
struct PassTest : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // Declared after arena because members are initialised in the order of their declaration;
    // swapping the two would pass on an arena pointer that is not yet set.
    TacModule *m = tac_module_create(arena);
    ~PassTest() override { vesk_arena_destroy(arena); }
};

u32 count_op(const TacModule *m, u32 op) {
    u32 n = 0;
    for (u32 i = 0; i < m->fns_count; i++)
        for (u32 b = 0; b < m->fns[i].block_count; b++)
            for (u32 k = 0; k < m->fns[i].blocks[b].count; k++) n += m->fns[i].blocks[b].ins[k].op == op;
    return n;
}

TEST_F(PassTest, TrapsThatCannotBeLoweredFailTheLowering) {
    u32 line = tac_module_add_string(m, "trap: x at t.vesk:2:3\n", 22);
    TacFnBuilder b = tac_build_fn(m, "main", 0);
    b.pos = vesk_src_pos(arena, "t.vesk", 2, 3);
    b.emit(TAC_TRAP, kTacNoReg, tac_imm(line), tac_none());
    b.ret(kTacNoReg);
    tac_exhaust_arena(arena);
    std::vector<std::string> reports;
    EXPECT_FALSE(tac_lower_traps(m, TARGET_LINUX, tac_collect_diag, &reports));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::string("traps cannot be lowered: ") + vesk_arena_oom_message());
    EXPECT_EQ(count_op(m, TAC_TRAP), 1u) << "a trap that is not replaced stays a trap";
}

TEST_F(PassTest, TheHandlerIsBuiltOnce) {
    tac_build_fn(m, "main", 0).ret(kTacNoReg);
    u32 h = trap_build_handler(m, TARGET_WIN64);
    ASSERT_NE(h, kTacNoIndex);
    u32 fns = m->fns_count;
    EXPECT_EQ(trap_build_handler(m, TARGET_WIN64), h);
    EXPECT_EQ(trap_build_handler(m, TARGET_LINUX), h) << "found by name, whatever the target";
    EXPECT_EQ(m->fns_count, fns);
    // Uses a new module because m already holds the handler, and the lookup by name would answer
    // there whatever the target. With nothing to find, target 7 has to give kTacNoIndex.
    EXPECT_EQ(trap_build_handler(tac_module_create(arena), 7), kTacNoIndex);
}

TEST_F(PassTest, FrozenChecksEndWhenBlocksCannotBeHad) {
    u32 min = tac_module_add_global(m, "__rt_fz_min", 11, RT_I64);
    tac_module_add_global(m, "__rt_fz_max", 11, RT_I64);
    TacFnBuilder check = tac_build_fn(m, "rt_frozen_check", 3);
    check.ret(kTacNoReg);
    TacFnBuilder freeze = tac_build_fn(m, "task_freeze", 2);
    freeze.ret(kTacNoReg);
    // Functions are numbered in the order they are built: 0 is rt_frozen_check, 1 is task_freeze
    // and main will be 2. The call in main relies on this when it names function 1.
    m->fns[0].module = m->fns[1].module = 1;
    TacFnBuilder b = tac_build_fn(m, "main", 2);
    b.call(kTacNoReg, 1, {0, 1});
    b.emit(TAC_STORE_PTR, kTacNoReg, tac_reg(0), tac_reg(1), 8);
    b.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(min), tac_reg(1));
    b.ret(kTacNoReg);
    std::string before = tac_listing(m);
    tac_exhaust_arena(arena);
    tac_add_frozen_checks(m);
    EXPECT_EQ(tac_listing(m), before) << "no instruction is lost when the check's blocks cannot be made";
}

TEST_F(PassTest, AFloatRemainderIsExpandedWholeOrNotAtAll) {
    add_rem_fn(m, RT_F64);
    std::string before = tac_full_text(m);
    tac_exhaust_arena(arena);
    tac_expand_float_mod(m);
    EXPECT_EQ(tac_full_text(m), before);
}

TEST_F(PassTest, DisplayNames) {
    static const char *stems[2] = {"p", "files"};
    static u32 lens[2] = {1, 5};
    m->module_stems = stems;
    m->module_stem_lens = lens;
    m->module_stem_count = 2;
    m->root_fn_offset = 0;
    // The root range covers function 0 alone, so the two functions named open, both of module 1,
    // come out differently: the first as open, the second as files.open.
    m->root_fn_count = 1;
    // "files." and the name fit the 512-byte buffer up to 505 bytes of name.
    std::string fits(505, 'n'), too_long(506, 'n');
    tac_fn_create(m, "open", 4, 0)->module = 1;  // in the root module's range: no stem
    tac_fn_create(m, "open", 4, 0)->module = 1;
    tac_fn_create(m, fits.data(), u32(fits.size()), 0)->module = 1;
    // Six bytes of stem and dot, 506 of name and a terminating zero make 513, one more than the
    // buffer holds, so the bare name is expected.
    tac_fn_create(m, too_long.data(), u32(too_long.size()), 0)->module = 1;
    tac_fn_create(m, "a.b", 3, 0)->module = 1;
    TacFn *len = tac_fn_create(m, "len", 3, 0);
    len->receiver = "Buf";
    len->receiver_len = 3;
    TacFn *qualified = tac_fn_create(m, "Buf.len", 7, 0);
    qualified->receiver = "Buf";
    qualified->receiver_len = 3;
    tac_fn_create(m, "x", 1, 0)->module = 9;  // no such stem
    std::vector<std::string> names;
    for (u32 i = 0; i < m->fns_count; i++) {
        char buf[512];
        const char *out = nullptr;
        u32 n = tac_fn_display_name(m, i, buf, sizeof buf, &out);
        names.push_back(std::string(out, n));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"open", "files.open", "files." + fits, too_long, "a.b", "Buf.len", "Buf.len", "x"}));
    char small[8];
    const char *out = nullptr;
    EXPECT_EQ(tac_fn_display_name(m, 1, small, sizeof small, &out), 4u) << "files.open needs 11 bytes";
    // Compares pointers, not text: when the buffer is too small, out refers to the function's own
    // name and not to small.
    EXPECT_EQ(out, m->fns[1].name);
}

// Every const_str and trap names the same bytes after deduplication as before; equal texts
// that may be merged end up as one string; no string is moved or removed.
TEST(StringDedup, RandomModules) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = tac_module_create(arena);
        u32 n = 1 + rng() % 60;
        for (u32 i = 0; i < n; i++) {
            // Zero to three letters from a and b make 15 texts, and the optional suffix below
            // doubles that to 30, so rounds of up to 60 strings are rich in duplicates.
            std::string s(rng() % 4, 'a');
            for (char &c : s) c = char('a' + rng() % 2);
            if (rng() % 5 == 0) s += std::string("\0x", 2);
            u32 align = rng() % 6 == 0 ? 1u << (rng() % 6) : 1;
            tac_module_add_blob(m, s.data(), u32(s.size()), align);
        }
        for (u32 r = rng() % 3; r > 0; r--) {
            u32 s = rng() % n;
            if (tac_module_string_len(m, s) >= 8) tac_module_add_str_reloc(m, s, 0, rng() % n);
        }
        TacFnBuilder b = tac_build_fn(m, "main", 0);
        std::vector<std::string> named;
        for (u32 k = 0; k < 50; k++) {
            u32 s = rng() % n;
            // Both kinds of instruction carry the string index in operand a, which lets the checks
            // below read it without looking at the op.
            if (rng() % 3) b.emit(TAC_CONST_STR, b.reg(RT_PTR), tac_imm(s), tac_none());
            else b.emit(TAC_TRAP, kTacNoReg, tac_imm(s), tac_none());
            // Keeps the bytes and not the index, because the pass may point the instruction at
            // another string with the same text.
            named.push_back(std::string(m->strings[s], tac_module_string_len(m, s)));
        }
        b.ret(kTacNoReg);
        tac_dedupe_strings(m);
        ASSERT_EQ(m->string_count, n);
        const TacBasicBlock &blk = m->fns[0].blocks[0];
        for (u32 k = 0; k < 50; k++) {
            u32 s = u32(blk.ins[k].a.value);
            EXPECT_EQ(std::string(m->strings[s], tac_module_string_len(m, s)), named[k]) << "round " << round;
        }
        for (u32 i = 0; i < 50; i++)
            for (u32 j = 0; j < 50; j++) {
                u32 si = u32(blk.ins[i].a.value), sj = u32(blk.ins[j].a.value);
                bool free_i = tac_module_string_align(m, si) < 2, free_j = tac_module_string_align(m, sj) < 2;
                for (u32 r = 0; r < m->str_reloc_count; r++) {
                    free_i &= m->str_relocs[r].str != si && m->str_relocs[r].target != si;
                    free_j &= m->str_relocs[r].str != sj && m->str_relocs[r].target != sj;
                }
                // Equal texts with an alignment of 2 or more are left out here, so the test
                // accepts them merged or separate.
                if (free_i && free_j && named[i] == named[j]) {
                    EXPECT_EQ(si, sj) << "round " << round;
                }
            }
        std::string once = tac_full_text(m);
        tac_dedupe_strings(m);
        EXPECT_EQ(tac_full_text(m), once) << "a second run changes nothing";
        vesk_arena_destroy(arena);
    }
}

}  // namespace
