// The program passes over generated modules of 100k and 1M instructions, each timed as a
// ratio to copying every instruction of the same module into a fresh arena in the same run,
// so that the figures hold across machines; a pass that grows linearly takes ~10x as long
// for 10x the instructions.
//
// The module is a merged program as lowering makes it: functions of a few blocks with stores
// through parameters and frame cells, calls, string literals that repeat across functions,
// traps, a float remainder now and then, feature tests, and a threads library that freezes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "front/src_paths.h"
#include "front/targets.h"
#include "tac/program_passes.h"

namespace {

struct Gen {
    std::mt19937 rng{42};
    TacModule *m;
    u32 fn = 0, block = 0;
    u64 emitted = 0;
    u32 path_id = 0;  // "bench.vesk" in the module's path table

    u32 pick(u32 n) { return u32(rng() % n); }
    TacFn *f() { return &m->fns[fn]; }
    u32 reg(u32 kind = RT_I64) {
        u32 r = tac_fn_alloc_reg(f());
        if (kind != RT_I64) tac_fn_set_reg_type(f(), r, kind);
        return r;
    }
    void emit(u32 op, u32 d, TacOperand a, TacOperand b, u32 x = 0, u32 c = 0) {
        TacIns in = tac_ins(op, d, a, b, x);
        in.c = c;
        in.pos = SrcPos{path_id, u32(emitted / 8 + 1), 1};
        tac_block_emit(&f()->blocks[block], &in);
        emitted++;
    }
    u32 konst(i64 v, u32 kind = RT_I64) {
        u32 r = reg(kind);
        emit(TAC_CONST_INT, r, tac_imm(v), tac_none());
        return r;
    }

    // One function of the program: parameters p (a pointer) and q (a value).
    void function(u32 callee, u32 freeze, u32 lines, u32 traps) {
        char *name = static_cast<char *>(vesk_arena_alloc(m->arena, 16, 1));
        std::snprintf(name, 16, "f%u", m->fns_count);
        TacFn *fp = tac_fn_create(m, name, u32(std::strlen(name)), 2);
        fn = m->fns_count - 1;
        fp->module = pick(8);
        tac_fn_set_reg_type(fp, 0, RT_PTR);
        u32 blocks = 2 + pick(4);
        for (u32 b = 0; b < blocks; b++) tac_block_create(f());
        u32 cell = 0;
        for (block = 0; block < blocks; block++) {
            if (block == 0) {
                cell = reg(RT_PTR);
                emit(TAC_ALLOCA, cell, tac_imm(16), tac_none());
            }
            for (u32 k = 6 + pick(10); k > 0; k--) {
                switch (pick(12)) {
                case 0: emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(0), tac_reg(1), tac_store_field_x(4, 8 * pick(8))); break;
                case 1: emit(TAC_STORE_PTR, kTacNoReg, tac_reg(cell), tac_reg(1), 8); break;
                case 2: emit(TAC_CONST_STR, reg(RT_PTR), tac_imm(lines + pick(64)), tac_none()); break;
                case 3: {
                    u32 r = reg();
                    emit(TAC_LOAD_FIELD, r, tac_reg(0), tac_imm(8 * pick(8)), 0);
                    emit(TAC_ADD, reg(), tac_reg(r), tac_reg(1));
                    break;
                }
                case 4:
                    emit(TAC_ARG, kTacNoReg, tac_reg(0), tac_imm(0));
                    emit(TAC_ARG, kTacNoReg, tac_reg(1), tac_imm(1));
                    emit(TAC_CALL, reg(), tac_imm(pick(4) ? callee : freeze), tac_none(), 2);
                    break;
                case 5:
                    if (pick(8) == 0) {
                        u32 x = konst(0x4016000000000000, RT_F64), y = konst(0x4000000000000000, RT_F64);
                        emit(TAC_MOD, reg(RT_F64), tac_reg(x), tac_reg(y));
                    } else {
                        emit(TAC_CPU_FEATURES, reg(RT_U64), tac_none(), tac_none());
                    }
                    break;
                case 6: emit(TAC_TRAP, kTacNoReg, tac_imm(traps + pick(16)), tac_none()); break;
                default: emit(TAC_MUL, reg(), tac_reg(1), tac_reg(konst(pick(100)))); break;
                }
            }
            if (block + 1 < blocks) emit(TAC_BRANCH, kTacNoReg, tac_reg(1), tac_imm(block + 1), blocks - 1);
            else emit(TAC_RET, kTacNoReg, tac_reg(1), tac_none());
        }
    }

    TacModule *program(Arena *arena, u64 instructions) {
        m = tac_module_create(arena);
        path_id = vesk_src_path_id(vesk_arena_paths(arena), "bench.vesk");
        u32 lines = m->string_count;
        // 64 literals and 16 trap lines, each twice: the copies a merge of modules brings.
        for (int copy = 0; copy < 2; copy++) {
            for (u32 i = 0; i < 64; i++) {
                std::string s = "literal " + std::to_string(i);
                tac_module_add_string(m, s.data(), u32(s.size()));
            }
        }
        u32 traps = m->string_count;
        for (int copy = 0; copy < 2; copy++) {
            for (u32 i = 0; i < 16; i++) {
                std::string s = "trap: index out of bounds at bench.vesk:" + std::to_string(i) + ":1\n";
                tac_module_add_string(m, s.data(), u32(s.size()));
            }
        }
        tac_module_add_global(m, "__rt_fz_min", 11, RT_I64);
        tac_module_add_global(m, "__rt_fz_max", 11, RT_I64);
        const char *lib[] = {"rt_frozen_check", "task_freeze", "__prof_add_symbol", "__prof_begin", "__prof_end"};
        const u32 params[] = {3, 2, 3, 2, 0};
        for (u32 i = 0; i < 5; i++) {
            TacFn *l = tac_fn_create(m, lib[i], u32(std::strlen(lib[i])), params[i]);
            l->module = 99;
            tac_block_create(l);
            TacIns ret = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0);
            tac_block_emit(&l->blocks[0], &ret);
        }
        TacFn *main = tac_fn_create(m, "main", 4, 2);
        tac_block_create(main);
        fn = m->fns_count - 1;
        block = 0;
        emit(TAC_RET, kTacNoReg, tac_reg(1), tac_none());
        m->root_fn_offset = fn;
        m->root_fn_count = 1;
        while (emitted < instructions) function(fn, 1, lines, traps);
        return m;
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An arena whose first chunk is already in memory, so that what is timed is the work and not
// the first touch of fresh pages (which on a loaded machine varies more than the work does).
Arena *warm_arena(u64 bytes) {
    Arena *a = vesk_arena_create(bytes);
    void *all = vesk_arena_alloc(a, bytes, 1);
    if (!all) std::abort();
    std::memset(all, 0, bytes);
    vesk_arena_reset(a);
    return a;
}

// The baseline: every instruction copied into the arena.
double copy_once(const TacModule *m, Arena *to) {
    vesk_arena_reset(to);
    auto t0 = std::chrono::steady_clock::now();
    u64 copied = 0;
    for (u32 i = 0; i < m->fns_count; i++)
        for (u32 b = 0; b < m->fns[i].block_count; b++) {
            const TacBasicBlock &blk = m->fns[i].blocks[b];
            void *dst = vesk_arena_alloc(to, u64(blk.count ? blk.count : 1) * sizeof(TacIns), alignof(TacIns));
            if (blk.count) std::memcpy(dst, blk.ins, u64(blk.count) * sizeof(TacIns));
            copied += blk.count;
        }
    double s = seconds_since(t0);
    if (!copied) std::abort();
    return s;
}

struct Pass {
    const char *name;
    void (*run)(TacModule *m);
};

void no_diag(const Diag *, void *) {}

const Pass kPasses[] = {
    {"frozen-value checks", [](TacModule *m) { tac_add_frozen_checks(m); }},
    {"runtime-allocation check", [](TacModule *m) { (void)tac_needs_runtime_alloc(m); }},
    {"string-build check", [](TacModule *m) { (void)tac_check_string_build(m, no_diag, nullptr); }},
    {"float remainder", [](TacModule *m) { tac_expand_float_mod(m); }},
    {"profiling", [](TacModule *m) { (void)tac_add_profiling(m, "bench", 5); }},
    {"stack guard", [](TacModule *m) { tac_add_stack_guard(m, TARGET_LINUX); }},
    {"CPU features", [](TacModule *m) { tac_lower_cpu_features(m, TARGET_LINUX); }},
    {"trap lowering", [](TacModule *m) { (void)tac_lower_traps(m, TARGET_LINUX, nullptr, nullptr); }},
    {"string deduplication", [](TacModule *m) { tac_dedupe_strings(m); }},
};

struct Timing {
    double pass = 1e30, copy = 1e30;
};

// The best of a few runs, each over a freshly generated module.
Timing measure(const Pass &p, u64 instructions, Arena *module_arena, Arena *copy_arena) {
    Timing t;
    for (int run = 0; run < 5; run++) {
        vesk_arena_reset(module_arena);
        Gen g;
        TacModule *m = g.program(module_arena, instructions);
        t.copy = std::min(t.copy, copy_once(m, copy_arena));
        auto t0 = std::chrono::steady_clock::now();
        p.run(m);
        t.pass = std::min(t.pass, seconds_since(t0));
    }
    return t;
}

}  // namespace

int main() {
    // Room for the largest module with everything the passes add to it.
    const u64 kLarge = 1000000;
    Arena *module_arena = warm_arena(kLarge * 640), *copy_arena = warm_arena(kLarge * 96);
    std::printf("%-26s %14s %14s %14s\n", "pass (x the copy's time)", "100k instrs", "1M instrs", "growth x10");
    double copy_small = 1e30, copy_large = 1e30;
    for (const Pass &p : kPasses) {
        Timing small = measure(p, kLarge / 10, module_arena, copy_arena);
        Timing large = measure(p, kLarge, module_arena, copy_arena);
        std::printf("%-26s %13.2fx %13.2fx %13.1fx\n", p.name, small.pass / small.copy, large.pass / large.copy,
                    large.pass / small.pass);
        copy_small = std::min(copy_small, small.copy);
        copy_large = std::min(copy_large, large.copy);
    }
    std::printf("%-26s %12.2fms %12.2fms %13.1fx\n", "the copy itself", copy_small * 1e3, copy_large * 1e3,
                copy_large / copy_small);
    vesk_arena_destroy(module_arena);
    vesk_arena_destroy(copy_arena);
    return 0;
}
