// The register allocator's answers and speed.
// 1. Quality on the project's own code: every function of the tests/e2e/run programs and of
//    examples/, inlined and optimised as the x86-64 back end will have it, described as one
//    general register class (11 registers, five callee-saved; TAC registers and local slots as
//    values, calls by the opcode table, cold calls in the optimiser's rare blocks, copies as
//    hints). Each answer is proven by the tests' checker. Printed: values left in memory,
//    memory occurrences weighted by loop depth, edge moves (weighted) and copies left, beside
//    the same inputs allocated without hints and without loop promotion; the goal is weighted
//    memory traffic (occurrences plus edge moves) not above the ablation's.
// 2. Speed: allocator time per instruction beside the optimiser's on the same functions, and
//    generated functions of 1k, 10k and 100k instructions with the growth per tenfold size
//    (near 10 is linear) and the share of block liveness, which grows with the live sets (and
//    with values times blocks only where those sets are dense).
// 3. Speed on the inputs the x64 planner itself builds for the same programs, per register class.
// Times are the process's CPU time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "cli/cmd_run.h"
#include "front/arena.h"
#include "ra_case.h"
#include "tac/opt.h"
#include "tac/tac.h"
#include "front/targets.h"
#include "tac/native_image.h"
#include "x64/plan_internal.h"
#include "x64/regalloc_internal.h"

namespace {

double cpu_now() { return double(std::clock()) / CLOCKS_PER_SEC; }

constexpr u32 kRegs = 11, kCallee = 5;

// One function as an allocator input, with what the quality figures need.
struct Input {
    RaCase c;
    std::vector<u32> depth;    // per block
    std::vector<u8> is_copy;   // per instruction
    const TacFn *inlined;      // for timing the optimiser beside the allocator
};

bool copy_source(const TacIns &ins, u32 *src) {
    if (ins.op == TAC_CAST && ins.a.kind == TAC_REG && (ins.x & 0xFF) == ((ins.x >> 8) & 0xFF)) {
        *src = u32(ins.a.value);
        return true;
    }
    if (ins.op == TAC_OR && ins.a.kind == TAC_REG && ins.b.kind == TAC_REG && ins.a.value == ins.b.value) {
        *src = u32(ins.a.value);
        return true;
    }
    return false;
}

Input adapt(const TacModule *m, const TacFn *fn, const TacFn *inlined) {
    Input x;
    x.inlined = inlined;
    RaCase &c = x.c;
    c.value_count = fn->regs + fn->locals;
    c.reg_count = kRegs;
    for (u32 r = 0; r < kRegs; r++) c.callee_saved.push_back(r >= kRegs - kCallee);
    c.split_loops = 1;
    c.has_hint = true;
    std::vector<u8> rare(fn->block_count + 1, 0);
    tac_rare_blocks(fn, rare.data());
    c.block_start.push_back(0);
    c.use_start.push_back(0);
    c.def_start.push_back(0);
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        u32 s0 = b + 1 < fn->block_count ? b + 1 : kRaNone, s1 = kRaNone;
        for (u32 i = 0; i < blk.count; i++) {
            const TacIns &ins = blk.ins[i];
            const TacOpInfo *info = tac_op_info(ins.op);
            u32 regs[4], n = tac_ins_uses(m, &ins, regs), src = 0;
            bool copy = copy_source(ins, &src);
            if (copy) n = 1, regs[0] = src;
            for (u32 k = 0; k < n; k++) c.uses.push_back(regs[k]);
            u32 d = tac_ins_defines(&ins);
            if (d != kTacNoReg) c.defs.push_back(d);
            c.use_start.push_back(u32(c.uses.size()));
            c.def_start.push_back(u32(c.defs.size()));
            u8 f = 0;
            if (info && (info->flags & TAC_OPF_CALL)) f = kRaCall | (rare[b] ? kRaCold : 0);
            c.ins_flags.push_back(f);
            c.hint.push_back(copy && d != kTacNoReg ? src : kRaNone);
            x.is_copy.push_back(copy && d != kTacNoReg);
            if (tac_is_terminator(ins.op)) {
                if (ins.op == TAC_JUMP) s0 = u32(ins.a.value);
                else if (ins.op == TAC_BRANCH) s0 = u32(ins.b.value), s1 = ins.x;
                else s0 = kRaNone;
                break;
            }
        }
        c.succ.push_back(s0);
        c.succ.push_back(s1);
        c.block_start.push_back(u32(c.ins_flags.size()));
    }
    c.hint2.assign(c.ins_flags.size(), -1);
    c.value_flags.assign(c.value_count, 0);
    c.pin.assign(c.value_count, kRaNone);
    x.depth.assign(fn->block_count, 0);
    RaInput in = ra_case_input(c);
    if (!ra_block_depths(&in, x.depth.data())) x.depth.assign(fn->block_count, 0);
    return x;
}

// The functions of one program, compiled the way `vesk run` does; nothing when it does not
// compile (the error fixtures).
std::vector<TacModule *> g_modules;  // every program compiled, for the planner's inputs

void add_program(const std::string &path, std::vector<Input> *out, std::vector<Arena *> *arenas) {
    int saved = dup(2), null_fd = open("/dev/null", 1);
    dup2(null_fd, 2);
    Arena *arena = nullptr;
    char *text = nullptr;
    TacModule *m = compile_for_run(path.c_str(), &arena, &text, false);
    dup2(saved, 2);
    close(saved);
    close(null_fd);
    std::free(text);
    if (!m) {
        if (arena) vesk_arena_destroy(arena);
        return;
    }
    arenas->push_back(arena);
    g_modules.push_back(m);
    u8 *rec = tac_recursive_fns(arena, m);
    for (u32 k = 0; k < m->fns_count; k++) {
        const TacFn *fn = &m->fns[k];
        if (fn->dead || fn->block_count == 0 || fn->asm_ || fn->link_lib) continue;
        const TacFn *inlined = tac_inline_fn(arena, m, k, 0, rec);
        const TacFn *opt = inlined ? tac_opt_fn_isa(arena, inlined, 0) : nullptr;
        if (opt && opt->block_count) out->push_back(adapt(m, opt, inlined));
    }
}

void add_dir(const std::string &dir, std::vector<Input> *out, std::vector<Arena *> *arenas, u32 *programs) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".vesk") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        size_t before = out->size();
        add_program(dir + "/" + n, out, arenas);
        if (out->size() > before) (*programs)++;
    }
}

struct Quality {
    u64 spilled = 0, mem_occ = 0, moves = 0, copies_left = 0, invalid = 0;
    u64 traffic() const { return mem_occ + moves; }
};

u64 weight(u32 depth) { return u64(1) << (3 * std::min(depth, 5u)); }

i32 reg_of(const RaOutput &o, u32 v, u32 pos) {
    if (!o.piece_first) return o.reg[v];
    i32 r = o.reg[v];
    for (u32 p = o.piece_first[v]; p < o.piece_first[v + 1] && o.piece_pos[p] <= pos; p++) r = o.piece_reg[p];
    return r;
}

void measure(const Input &x, bool full, Quality *q) {
    RaCase c = x.c;
    if (!full) c.has_hint = false, c.split_loops = 0;
    RaInput in = ra_case_input(c);
    RaOutput o{};
    if (!ra_allocate(&in, &o)) return;
    if (!ra_check(c, o, nullptr).empty()) q->invalid++;
    if (o.rep) {
        u32 nb = ra_case_block_count(c);
        std::vector<u8> occurs(c.value_count, 0);
        for (u32 b = 0; b < nb; b++)
            for (u32 i = c.block_start[b]; i < c.block_start[b + 1]; i++) {
                u64 w = weight(x.depth[b]);
                for (u32 k = c.use_start[i]; k < c.use_start[i + 1]; k++)
                    if (u32 v = c.uses[k]; v < c.value_count) {
                        occurs[v] = 1;
                        if (reg_of(o, v, 2 * i) < 0) q->mem_occ += w;
                    }
                for (u32 k = c.def_start[i]; k < c.def_start[i + 1]; k++)
                    if (u32 v = c.defs[k]; v < c.value_count) {
                        occurs[v] = 1;
                        if (reg_of(o, v, 2 * i + 1) < 0) q->mem_occ += w;
                    }
                if (x.is_copy[i]) {
                    u32 src = c.uses[c.use_start[i]], dst = c.defs[c.def_start[i]];
                    if (src < c.value_count && dst < c.value_count &&
                        (o.rep[src] != o.rep[dst] || reg_of(o, src, 2 * i) != reg_of(o, dst, 2 * i + 1)))
                        q->copies_left += w;
                }
            }
        for (u32 v = 0; v < c.value_count; v++) {
            if (!occurs[v] || o.rep[v] != v) continue;
            bool memory = true;
            for (u32 p = o.piece_first[v]; p < o.piece_first[v + 1]; p++) memory &= o.piece_reg[p] < 0;
            q->spilled += memory;
        }
        if (o.move_first)
            for (u32 b = 0; b < nb; b++)
                for (u32 s = 0; s < 2; s++) {
                    u32 t = c.succ[2 * b + s];
                    u32 n = o.move_first[2 * b + s + 1] - o.move_first[2 * b + s];
                    if (n && t < nb) q->moves += n * weight(std::min(x.depth[b], x.depth[t]));
                }
    }
    ra_result_free(&o);
}

// Seconds per run of f, the best of five rounds of at least 20 ms.
template <typename F>
double best_time(F f) {
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        u32 reps = 0;
        double start = cpu_now(), elapsed = 0;
        while (elapsed < 0.02 || reps < 2) {
            f();
            reps++;
            elapsed = cpu_now() - start;
        }
        best = std::min(best, elapsed / reps);
    }
    return best;
}

// A function of about n instructions in blocks of eighty (so that 100k instructions, each
// defining a value of its own, stay below the bitset limit): short lives read from the last 24
// values defined, sixteen parameters read throughout, loops of one to four blocks nested four
// deep, ordinary and cold calls, and copies.
RaCase generated(u32 n) {
    RaCase c;
    u32 nb = n / 80, nv = n + 16;  // every definition a value of its own
    u64 s = 12345;
    auto rnd = [&](u32 k) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return u32((s >> 33) % k);
    };
    c.value_count = nv;
    c.reg_count = kRegs;
    for (u32 r = 0; r < kRegs; r++) c.callee_saved.push_back(r >= kRegs - kCallee);
    c.split_loops = 1;
    c.has_hint = true;
    c.block_start.push_back(0);
    c.use_start.push_back(0);
    c.def_start.push_back(0);
    // Values 0-15 live long; the others are defined in turn, and read from the last 24 defined.
    u32 next = 16;
    u32 recent[24];
    for (u32 k = 0; k < 24; k++) recent[k] = k % 16;
    u32 head = 0;
    std::vector<u32> open;  // headers of the loops not yet closed
    std::vector<u32> close_at;
    for (u32 b = 0; b < nb; b++) {
        // A loop opens inside the open ones and closes no later than they do.
        u32 limit = close_at.empty() ? nb - 1 : close_at.back();
        if (b > 0 && open.size() < 4 && limit > b && rnd(4) == 0) {
            open.push_back(b);
            close_at.push_back(std::min(limit, b + rnd(4)));
        }
        for (u32 k = 0; k < 80; k++) {
            u32 fresh = next;
            next++;
            u32 a = recent[(head + 24 - 1 - rnd(8)) % 24];
            u32 b2 = rnd(4) ? recent[(head + 24 - 1 - rnd(24)) % 24] : rnd(16);
            u32 kind = rnd(20);
            if (kind == 0) {
                c.uses.push_back(a);
                c.ins_flags.push_back(kRaCall | (rnd(2) ? kRaCold : 0));
                c.hint.push_back(kRaNone);
            } else if (kind < 3) {
                c.uses.push_back(a);
                c.ins_flags.push_back(0);
                c.hint.push_back(a);
            } else {
                c.uses.push_back(a);
                c.uses.push_back(b2);
                c.ins_flags.push_back(0);
                c.hint.push_back(kRaNone);
            }
            c.defs.push_back(fresh);
            c.use_start.push_back(u32(c.uses.size()));
            c.def_start.push_back(u32(c.defs.size()));
            recent[head] = fresh;
            head = (head + 1) % 24;
        }
        c.block_start.push_back(u32(c.ins_flags.size()));
        c.succ.push_back(b + 1 < nb ? b + 1 : kRaNone);
        // The innermost open loop closes here; an enclosing one due here too closes at the next
        // block, at its own latch.
        u32 back = kRaNone;
        if (!open.empty() && close_at.back() <= b) {
            back = open.back();
            open.pop_back();
            close_at.pop_back();
            if (!close_at.empty() && close_at.back() <= b) close_at.back() = std::min(nb - 1, b + 1);
        }
        c.succ.push_back(back);
    }
    c.hint2.assign(c.ins_flags.size(), -1);
    c.value_flags.assign(nv, 0);
    c.pin.assign(nv, kRaNone);
    return c;
}

}  // namespace

// One allocator input the x64 planner built, copied out of the planner's scratch.
struct PlannerInput {
    RaInput in{};
    u32 cls = 0;
    std::vector<u32> block_start, succ, use_start, uses, def_start, defs, hint, pin;
    std::vector<u8> ins_flags, value_flags, callee;
    std::vector<i32> hint2;
};

template <class T>
const T *own(std::vector<T> &to, const T *from, u64 n) {
    if (!from) return nullptr;
    to.assign(from, from + n);
    return to.data();
}

void keep_input(const RaInput *in, u32 cls, void *user) {
    auto *all = static_cast<std::vector<PlannerInput *> *>(user);
    PlannerInput *k = new PlannerInput;
    u64 n = in->ins_count, b = in->block_count, v = in->value_count;
    k->cls = cls;
    k->in = *in;
    k->in.block_start = own(k->block_start, in->block_start, b + 1);
    k->in.succ = own(k->succ, in->succ, 2 * b);
    k->in.use_start = own(k->use_start, in->use_start, n + 1);
    k->in.uses = own(k->uses, in->uses, in->use_start[n]);
    k->in.def_start = own(k->def_start, in->def_start, n + 1);
    k->in.defs = own(k->defs, in->defs, in->def_start[n]);
    k->in.ins_flags = own(k->ins_flags, in->ins_flags, n);
    k->in.hint = own(k->hint, in->hint, n);
    k->in.hint2 = own(k->hint2, in->hint2, n);
    k->in.value_flags = own(k->value_flags, in->value_flags, v);
    k->in.pin = own(k->pin, in->pin, v);
    k->in.callee_saved = own(k->callee, in->callee_saved, in->reg_count);
    all->push_back(k);
}

// 3. The allocator on the inputs the x64 planner itself builds for the same programs (all four
// register classes), optimised builds for Linux.
void planner_inputs() {
    std::vector<PlannerInput *> all;
    x_plan_observe_ra(keep_input, &all);
    x64_codegen_set_optimize(1);
    for (TacModule *m : g_modules) {
        Arena *a = vesk_arena_create(0);
        NativeImage *img = x64_codegen(a, m, TARGET_LINUX);
        if (img) std::free(img->code);
        vesk_arena_destroy(a);
    }
    x_plan_observe_ra(nullptr, nullptr);
    u64 ins[4] = {}, count[4] = {};
    for (const PlannerInput *k : all) {
        ins[k->cls] += k->in.ins_count;
        count[k->cls]++;
    }
    static const char *names[4] = {"vector", "vector slots", "float", "general"};
    std::printf("3. the planner's own inputs (x64_codegen of the same programs, optimised):\n");
    for (u32 c = 0; c < 4; c++) {
        if (!count[c]) continue;
        double t = best_time([&] {
            for (const PlannerInput *k : all) {
                if (k->cls != c) continue;
                RaOutput o{};
                ra_allocate(&k->in, &o);
                ra_result_free(&o);
            }
        });
        std::printf("  %-12s %6llu inputs, %8llu instructions: %8.3f ms, %.1f ns per instruction\n", names[c],
                    (unsigned long long)count[c], (unsigned long long)ins[c], t * 1e3, t * 1e9 / double(ins[c] ? ins[c] : 1));
    }
    for (PlannerInput *k : all) delete k;
}

int main(int argc, char **argv) {
    // "planner" runs only the third section, for profiling it alone.
    if (argc > 1 && std::strcmp(argv[1], "planner") == 0) {
        std::vector<Input> unused;
        std::vector<Arena *> arenas;
        u32 programs = 0;
        add_dir(VESK_BENCH_E2E_RUN, &unused, &arenas, &programs);
        add_dir(VESK_BENCH_EXAMPLES, &unused, &arenas, &programs);
        planner_inputs();
        for (Arena *a : arenas) vesk_arena_destroy(a);
        return 0;
    }
    std::vector<Input> inputs;
    std::vector<Arena *> arenas;
    u32 programs = 0;
    add_dir(VESK_BENCH_E2E_RUN, &inputs, &arenas, &programs);
    add_dir(VESK_BENCH_EXAMPLES, &inputs, &arenas, &programs);
    u64 ins = 0;
    for (const Input &x : inputs) ins += ra_case_ins_count(x.c);
    std::printf("1. quality: %zu functions of %u programs, %llu instructions, %u registers (%u callee-saved)\n",
                inputs.size(), programs, (unsigned long long)ins, kRegs, kCallee);
    Quality full, ablation;
    for (const Input &x : inputs) {
        measure(x, true, &full);
        measure(x, false, &ablation);
    }
    auto row = [](const char *name, const Quality &q) {
        std::printf("  %-28s values in memory %6llu  memory occurrences %9llu  edge moves %7llu  copies left %7llu"
                    "  traffic %9llu  invalid %llu\n",
                    name, (unsigned long long)q.spilled, (unsigned long long)q.mem_occ, (unsigned long long)q.moves,
                    (unsigned long long)q.copies_left, (unsigned long long)q.traffic(), (unsigned long long)q.invalid);
    };
    row("full allocator", full);
    row("no hints, no loop promotion", ablation);
    std::printf("  weighted traffic, full / ablation: %.3f (goal: at most 1)\n",
                ablation.traffic() ? double(full.traffic()) / double(ablation.traffic()) : 0.0);

    std::printf("2. speed\n");
    Arena *scratch = vesk_arena_create(u64(1) << 24);
    double t_ra = best_time([&] {
        for (const Input &x : inputs) {
            RaInput in = ra_case_input(x.c);
            RaOutput o{};
            ra_allocate(&in, &o);
            ra_result_free(&o);
        }
    });
    double t_opt = best_time([&] {
        for (const Input &x : inputs) {
            Arena *a = vesk_arena_create(u64(1) << 20);
            tac_opt_fn_isa(a, x.inlined, 0);
            vesk_arena_destroy(a);
        }
    });
    vesk_arena_destroy(scratch);
    std::printf("  the same functions: allocator %.1f ns per instruction, optimiser %.1f ns; allocator / optimiser %.2f\n",
                t_ra * 1e9 / double(ins ? ins : 1), t_opt * 1e9 / double(ins ? ins : 1), t_opt > 0 ? t_ra / t_opt : 0.0);
    double last = 0, last_rest = 0;
    for (u32 n : {1000u, 10000u, 100000u}) {
        RaCase c = generated(n);
        RaInput in = ra_case_input(c);
        RaStats stats{};
        double t = best_time([&] {
            RaOutput o{};
            ra_allocate_with(&in, &o, &stats);
            ra_result_free(&o);
        });
        RaOutput o{};
        ra_allocate(&in, &o);
        // The checker's memory grows with values times blocks times registers: the small one only.
        std::string fault = n <= 1000 ? ra_check(c, o, nullptr) : "";
        bool gave_up = o.rep == nullptr;
        ra_result_free(&o);
        std::printf("  %6u instructions, %5u values, %5u blocks: %8.3f ms, %.1f ns per instruction, liveness %4.1f%%%s%s",
                    ra_case_ins_count(c), c.value_count, ra_case_block_count(c), t * 1e3, t * 1e9 / ra_case_ins_count(c),
                    stats.total_ns ? 100.0 * double(stats.liveness_ns) / double(stats.total_ns) : 0.0,
                    gave_up ? ", GAVE UP" : "", fault.empty() ? "" : ", INVALID");
        // Liveness grows with the live sets, the rest with the size: both near-linear here.
        double share = stats.total_ns ? double(stats.liveness_ns) / double(stats.total_ns) : 0.0;
        double rest = t * (1 - share);
        if (last > 0)
            std::printf(", growth %.1fx (goal: at most about 12), without liveness %.1fx", t / last, rest / last_rest);
        std::printf("\n");
        last = t;
        last_rest = rest;
    }
    planner_inputs();
    for (Arena *a : arenas) vesk_arena_destroy(a);
    return 0;
}
