// What the program passes produce, run in the virtual machine through its runner of
// "tac-full 1" files (`vesk_vm_run <file>`: runs main, prints a trap's line on standard error
// and ends with 101, else with main's result): the float remainder against fmod and fmodf,
// frozen-value checks against a stub of the threads library, and a trap.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <string>

#include "float_mod_cases.h"
#include "front/targets.h"
#include "host_tools.h"
#include "scratch.h"
#include "tac/program_passes.h"
#include "tac_build.h"
#include "tac_text.h"

namespace {

struct VmRun {
    bool ran = false;  // false until the runner is built
    int status = -1;
    std::string out, err;
};

#ifdef VESK_TAC_RUN
constexpr const char *kRunner = VESK_TAC_RUN;
#else
constexpr const char *kRunner = nullptr;
#endif

#define SKIP_UNLESS_RAN(run)                                                                                \
    if (!(run).ran)                                                                                        \
    GTEST_SKIP() << "waits for the virtual machine's runner of tac-full files (the test tool vesk_vm_run)"

// The program is verified first, so that it is sound before the runner exists.
VmRun run_in_vm(const TacModule *m) {
    VmRun r;
    EXPECT_EQ(tac_faults(m, TAC_VERIFY_STRICT), std::vector<std::string>{});
    if (!kRunner) return r;
    r.ran = true;
    ScratchDir dir;
    std::string tac = dir / "program.tac", out = dir / "out.txt", err = dir / "err.txt";
    FILE *f = vesk_fopen(tac.c_str(), "wb");
    if (!f) return r;
    tac_dump_module_full(m, f);
    std::fclose(f);
    std::string cmd = shell_quote(kRunner) + " " + shell_quote(tac) + " >" + shell_quote(out) + " 2>" + shell_quote(err);
    int status = std::system(cmd.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_whole_file(out);
    r.err = read_whole_file(err);
    return r;
}

// main calls rem(x, y) for every pair and traps with "trap: fmod case N" at the first result
// that differs from the C library's: in its bits, or for a NaN in being a NaN.
template <typename F>
void check_in_vm(u32 kind, const std::vector<F> &values) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    u32 rem = add_rem_fn(m, kind);
    std::vector<std::pair<F, F>> pairs = float_mod_pairs(values, kind + 100, 200);
    TacFnBuilder b = tac_build_fn(m, "main", 0, RT_I64);
    u32 slot = tac_fn_add_local(b.f());
    const u64 mask = kind == RT_F32 ? 0xFFFFFFFFu : ~u64(0);
    for (size_t i = 0; i < pairs.size(); i++) {
        F x = pairs[i].first, y = pairs[i].second, want = F(std::fmod(x, y));
        u64 xb = 0, yb = 0, wb = 0;
        std::memcpy(&xb, &x, sizeof x);
        std::memcpy(&yb, &y, sizeof y);
        std::memcpy(&wb, &want, sizeof want);
        u32 rx = b.konst(i64(xb), kind), ry = b.konst(i64(yb), kind);
        u32 got = b.reg(kind);
        b.call(got, rem, {rx, ry});
        u32 ok;
        if (std::isnan(want)) {
            ok = b.reg(RT_BOOL);
            b.emit(TAC_CMP_NE, ok, tac_reg(got), tac_reg(got));  // only a NaN differs from itself
        } else {
            b.emit(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(got));
            u32 raw = b.reg(RT_I64);
            b.emit(TAC_LOAD, raw, tac_imm(slot), tac_none());
            u32 low = b.reg(RT_I64);
            b.emit(TAC_AND, low, tac_reg(raw), tac_reg(b.konst(i64(mask))));
            ok = b.reg(RT_BOOL);
            b.emit(TAC_CMP_EQ, ok, tac_reg(low), tac_reg(b.konst(i64(wb))));
        }
        std::string line = "trap: fmod case " + std::to_string(i) + "\n";
        u32 msg = tac_module_add_string(m, line.data(), u32(line.size()));
        u32 here = b.block, fail = b.new_block(), next = b.new_block();
        b.block = here;
        b.branch(ok, next, fail);
        b.block = fail;
        b.emit(TAC_TRAP, kTacNoReg, tac_imm(msg), tac_none());
        b.ret(kTacNoReg);
        b.block = next;
    }
    b.ret(b.konst(0));
    tac_expand_float_mod(m);
    VmRun r = run_in_vm(m);
    vesk_arena_destroy(arena);
    SKIP_UNLESS_RAN(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PassesInVm, FloatRemainderF64) { check_in_vm<double>(RT_F64, float_mod_cases_f64()); }

TEST(PassesInVm, FloatRemainderF32) { check_in_vm<float>(RT_F32, float_mod_cases_f32()); }

// A threads library of two functions: task_freeze sets the range, rt_frozen_check traps.
// main freezes bytes [16, 32) of a 64-byte global block and writes at the given offsets.
VmRun frozen_program(std::initializer_list<std::pair<u32, u32>> writes) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    u32 min = tac_module_add_global(m, "__rt_fz_min", 11, RT_I64);
    u32 max = tac_module_add_global(m, "__rt_fz_max", 11, RT_I64);
    u32 buf = tac_module_add_global(m, "buf", 3, RT_PTR);
    m->globals[buf].data_size = 64;
    m->globals[buf].data_align = 8;
    const char line[] = "trap: write into frozen memory\n";
    u32 msg = tac_module_add_string(m, line, sizeof line - 1);

    TacFnBuilder check = tac_build_fn(m, "rt_frozen_check", 3, RT_VOID);
    check.emit(TAC_TRAP, kTacNoReg, tac_imm(msg), tac_none());
    check.ret(kTacNoReg);
    TacFnBuilder freeze = tac_build_fn(m, "task_freeze", 2, RT_VOID);
    freeze.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(min), tac_reg(0));
    freeze.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(max), tac_reg(1));
    freeze.ret(kTacNoReg);
    m->fns[0].module = m->fns[1].module = 1;

    TacFnBuilder b = tac_build_fn(m, "main", 0, RT_I64);
    u32 p = b.reg(RT_PTR);
    b.emit(TAC_LOAD_GLOBAL, p, tac_imm(buf), tac_none());
    u32 lo = b.reg(RT_PTR), hi = b.reg(RT_PTR);
    b.emit(TAC_ADD, lo, tac_reg(p), tac_reg(b.konst(16)));
    b.emit(TAC_ADD, hi, tac_reg(p), tac_reg(b.konst(32)));
    b.call(kTacNoReg, 1, {lo, hi});
    u32 value = b.konst(-1);
    for (auto [offset, width] : writes) b.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(value), tac_store_field_x(width, offset));
    b.ret(b.konst(0));
    tac_add_frozen_checks(m);
    VmRun r = run_in_vm(m);
    vesk_arena_destroy(arena);
    return r;
}

TEST(PassesInVm, FrozenWritesTrapInsideTheRangeOnly) {
    VmRun beside = frozen_program({{8, 8}, {32, 4}, {0, 1}, {12, 4}});
    SKIP_UNLESS_RAN(beside);
    EXPECT_EQ(beside.err, "");
    EXPECT_EQ(beside.status, 0);
    for (auto [offset, width] : {std::pair<u32, u32>{12, 8}, {31, 1}, {16, 1}, {24, 8}}) {
        VmRun into = frozen_program({{8, 8}, {offset, width}});
        EXPECT_EQ(into.err, "trap: write into frozen memory\n") << offset << " " << width;
        EXPECT_EQ(into.status, 101);
    }
}

TEST(PassesInVm, ATrapPrintsItsLineAndEndsWith101) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    const char line[] = "trap: unwrap of null at a.vesk:2:5\n";
    u32 msg = tac_module_add_string(m, line, sizeof line - 1);
    TacFnBuilder b = tac_build_fn(m, "main", 0, RT_I64);
    b.emit(TAC_TRAP, kTacNoReg, tac_imm(msg), tac_none());
    b.ret(b.konst(0));
    VmRun r = run_in_vm(m);
    vesk_arena_destroy(arena);
    SKIP_UNLESS_RAN(r);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.status, 101);
}

// The generated x86-64 body runs as plain TAC; the virtual machine answers every cpuid with
// 0, so the word it builds is 0 (on real processors the native tests judge it).
TEST(PassesInVm, TheX64FeatureBodyRuns) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    TacFnBuilder b = tac_build_fn(m, "main", 0, RT_I64);
    u32 word = b.reg(RT_U64);
    b.emit(TAC_CPU_FEATURES, word, tac_none(), tac_none());
    b.ret(word);
    tac_lower_cpu_features(m, TARGET_LINUX);
    VmRun r = run_in_vm(m);
    vesk_arena_destroy(arena);
    SKIP_UNLESS_RAN(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
