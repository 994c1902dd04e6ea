// TAC text and dead-code elimination speed. "tac-full 1" printing and reading in MiB/s against
// a memcpy of the same bytes in the same run; dead-code elimination of programs of 10 000 and
// 100 000 functions, whose ratio shows how the pass scales (about 10 for linear work).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "front/src_paths.h"
#include "tac/dce.h"
#include "tac/listing.h"
#include "tac_read.h"

namespace {

// Readings count from an arbitrary start, so only differences mean anything. The steady clock
// never steps back, which keeps those differences from going negative.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

TacIns ins(u32 op, u32 d, TacOperand a, TacOperand b, u32 x = 0, SrcPos pos = {}) {
    TacIns in = tac_ins(op, d, a, b, x);
    in.pos = pos;
    return in;
}

// A program of n functions: main calls a few, each function calls up to three later ones with
// constant or varying arguments and branches on its parameter; a third of them are reached.
TacModule *program(Arena *arena, u32 n, u32 seed) {
    // The same n and seed give the same program again, so repeated runs time equal work.
    std::mt19937 rng(seed);
    TacModule *m = tac_module_create(arena);
    tac_module_reserve_fns(m, n + 1);
    static const char *const paths[] = {"/src/app/main.vesk", "/src/app/util.vesk", "/src/lib/text.vesk"};
    // TAC_CONST_STR below draws an index from 0 to 63, so these 64 strings must exist first.
    for (u32 i = 0; i < 64; i++) {
        char text[48];
        int len = std::snprintf(text, sizeof text, "message %u: \"quoted\"\tand tabbed\n", i);
        tac_module_add_string(m, text, u32(len));
    }
    for (u32 f = 0; f < n; f++) {
        TacFn *fn = tac_fn_create(m, f == 0 ? "main" : "work", f == 0 ? 4 : 9, f == 0 ? 0 : 1);
        fn->ret = RT_I64;
        SrcPos pos = vesk_src_pos(arena, paths[f % 3], f % 5000 + 1, 5);
        for (u32 bi = 0; bi < 3; bi++) tac_block_create(&m->fns[f]);
        fn = &m->fns[f];
        // Registers are numbered by hand from here on; the count goes back into the function once
        // its blocks are filled.
        u32 r = fn->regs;
        auto emit = [&](u32 block, const TacIns &in) { tac_block_emit(&m->fns[f].blocks[block], &in); };
        u32 cond = r++;
        emit(0, ins(TAC_CONST_INT, cond, tac_imm(i64(rng() % 2)), tac_none(), 0, pos));
        // With a parameter, the branch tests whether it differs from the constant, and the result
        // overwrites cond. Main has no parameter and branches on the constant itself.
        if (fn->params) emit(0, ins(TAC_CMP_NE, cond, tac_reg(0), tac_reg(cond), 0, pos));
        emit(0, ins(TAC_CONST_STR, r++, tac_imm(rng() % 64), tac_none(), 0, pos));
        emit(0, ins(TAC_BRANCH, kTacNoReg, tac_reg(cond), tac_imm(1), 2, pos));
        for (u32 side = 1; side <= 2; side++) {
            u32 calls = f == 0 ? 8 : rng() % 3;
            // The last function has no later one to call; without this test the modulus below
            // would be zero.
            for (u32 c = 0; c < calls && f + 1 < n; c++) {
                // A callee always has a higher index than its caller, so the calls form no cycle.
                // With n = 10000 and f = 9997 the modulus is 2, giving 9998 or 9999; main reaches
                // only 1 to 50.
                u32 callee = f + 1 + rng() % std::min<u32>(n - f - 1, 50);
                u32 a = r++;
                emit(side, ins(TAC_CONST_INT, a, tac_imm(rng() % 2), tac_none(), 0, pos));
                emit(side, ins(TAC_ADD, r, tac_reg(a), tac_reg(a), 0, pos));
                // r is still the sum's register here, so the argument is either the constant 0 or
                // 1, or its double; r may advance only afterwards.
                emit(side, ins(TAC_ARG, kTacNoReg, tac_reg(rng() % 2 ? a : r), tac_imm(0), 0, pos));
                r++;
                emit(side, ins(TAC_CALL, r++, tac_imm(callee), tac_none(), 1, pos));
            }
            emit(side, ins(TAC_LOAD_FIELD, r, tac_reg(cond), tac_imm(8), 0x104, pos));
            emit(side, ins(TAC_RET, kTacNoReg, tac_reg(r++), tac_none(), 0, pos));
        }
        // Must precede the typing loop, which names registers up to r.
        m->fns[f].regs = r;
        for (u32 k = 0; k < r; k += 3) tac_fn_set_reg_type(&m->fns[f], k, k % 2 ? RT_U32 : RT_PTR);
    }
    return m;
}

// The "tac-full 1" text in heap memory.
std::vector<char> full_text(const TacModule *m) {
    // The dump goes through a temporary file, whose end position gives the size. An empty vector
    // means that the file could not be made or read back whole.
    std::vector<char> out;
    FILE *f = std::tmpfile();
    if (!f) return out;
    tac_dump_module_full(m, f);
    out.resize(size_t(std::ftell(f)));
    std::rewind(f);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    std::fclose(f);
    return out;
}

// Each of five rounds prints, reads and copies the same text, and each operation keeps its own
// shortest time.
void text_speed() {
    Arena *arena = vesk_arena_create(64ull << 20);
    TacModule *m = program(arena, 20000, 7);
    std::vector<char> text = full_text(m);
    double mib = double(text.size()) / (1024.0 * 1024.0);
    double print = 1e30, read = 1e30, copy = 1e30;
    std::vector<char> dst(text.size());
    FILE *sink = std::fopen("/dev/null", "w");
    for (int run = 0; run < 5; run++) {
        double t0 = now();
        tac_dump_module_full(m, sink);
        // Flushed inside the timed span, so that the buffered tail counts as printing.
        std::fflush(sink);
        print = std::min(print, now() - t0);
        // A new arena for each read, created and destroyed outside the timed span.
        Arena *scratch = vesk_arena_create(64ull << 20);
        TacModule *back = nullptr;
        TacReadError err;
        t0 = now();
        bool ok = tac_read_full(scratch, text.data(), text.size(), &back, &err);
        read = std::min(read, now() - t0);
        if (!ok) std::printf("  the text does not read back: line %u: %s\n", err.line, err.message);
        vesk_arena_destroy(scratch);
        t0 = now();
        // Ten copies are timed together and the sum divided by ten, as one alone is short to
        // measure.
        for (int k = 0; k < 10; k++) {
            std::memcpy(dst.data(), text.data(), text.size());
            // The mask makes the XOR change nothing, so the next round reads the same text.
            text[size_t(k) % text.size()] ^= dst[size_t(k * 7) % dst.size()] & 0;  // keeps the copies
        }
        copy = std::min(copy, (now() - t0) / 10);
    }
    std::fclose(sink);
    std::printf("tac-full 1 text: %u functions, %.1f MiB\n", m->fns_count, mib);
    std::printf("  memcpy         %10.1f MiB/s\n", mib / copy);
    // Speed first, then time as a multiple: 10 MiB printed in 0.05 s against a 0.001 s copy gives
    // 200 MiB/s and 50x.
    std::printf("  print          %10.1f MiB/s  (%.1fx the memcpy's time)\n", mib / print, print / copy);
    std::printf("  read           %10.1f MiB/s  (%.1fx the memcpy's time)\n", mib / read, read / copy);
    vesk_arena_destroy(arena);
}

// The pass marks functions dead in the module itself, so each run builds a new one, untimed. The
// live count comes from the last run and is equal in all three.
double dce_seconds(u32 n, u32 *live) {
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        Arena *arena = vesk_arena_create(64ull << 20);
        TacModule *m = program(arena, n, 11);
        double t0 = now();
        tac_dce(m, nullptr);
        best = std::min(best, now() - t0);
        *live = 0;
        for (u32 f = 0; f < n; f++) *live += !m->fns[f].dead;
        vesk_arena_destroy(arena);
    }
    return best;
}

void dce_speed() {
    u32 live_small, live_large;
    double small = dce_seconds(10000, &live_small), large = dce_seconds(100000, &live_large);
    std::printf("dead-code elimination\n");
    std::printf("  10 000 functions   %8.2f ms  (%u live)\n", small * 1e3, live_small);
    // Tenfold functions taking 20 ms after 2 ms would print 10.0x, the linear case.
    std::printf("  100 000 functions  %8.2f ms  (%u live)  %.1fx the time of 10 000\n", large * 1e3, live_large, large / small);
}

}  // namespace

int main() {
    text_speed();
    dce_speed();
    return 0;
}
