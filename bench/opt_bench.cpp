// The per-function optimiser's speed and what it buys the VM.
// 1. Optimiser time per 1000 TAC instructions, on generated functions (the test generator's
//    programs at three sizes, each ten times the one before, for ISA 0 and ISA 1) and on the
//    functions of the VM bench programs, as a ratio to copying the same function's
//    instructions in the same run; the growth rows say how the time grows with size (about 10
//    for linear work).
// 2. The VM bench programs run with the optimiser off and on (first-run inlining and
//    optimisation included), best of three; their printed results must agree.
// Times are the process's CPU time, which other work on a shared machine disturbs less than
// the wall clock.
#include <ctime>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "opt_gen.h"
#include "tac/opt.h"
#include "tac_read.h"
#include "vm/vm.h"

namespace {

double now() { return double(std::clock()) / CLOCKS_PER_SEC; }

u64 ins_count(const TacFn *fn) {
    u64 n = 0;
    for (u32 b = 0; b < fn->block_count; b++) n += fn->blocks[b].count;
    return n;
}

// A copy of the function's blocks and instructions into the arena: the baseline.
void copy_fn(Arena *arena, const TacFn *fn) {
    auto *blocks = static_cast<TacBasicBlock *>(
        vesk_arena_alloc(arena, sizeof(TacBasicBlock) * (fn->block_count + 1), alignof(TacBasicBlock)));
    for (u32 b = 0; b < fn->block_count; b++) {
        blocks[b] = fn->blocks[b];
        blocks[b].ins = static_cast<TacIns *>(
            vesk_arena_alloc(arena, sizeof(TacIns) * (fn->blocks[b].count + 1), alignof(TacIns)));
        std::memcpy(blocks[b].ins, fn->blocks[b].ins, sizeof(TacIns) * fn->blocks[b].count);
    }
}

struct Timing {
    double opt = 0;   // seconds per run of inline + optimise
    double copy = 0;  // seconds per copy
    u64 ins = 0;
};

// Best of several rounds, each repeating the work until it takes a few milliseconds.
Timing time_fn(const TacModule *m, u32 index, u32 isa) {
    Timing t;
    t.ins = ins_count(&m->fns[index]);
    u8 *rec = nullptr;
    Arena *flags = vesk_arena_create(0);
    rec = tac_recursive_fns(flags, m);
    for (int kind = 0; kind < 2; kind++) {
        double best = 1e30;
        for (int round = 0; round < 5; round++) {
            // Batches that double, so that reading the clock costs nothing beside a tiny copy.
            u32 reps = 0, batch = 1;
            double start = now(), elapsed = 0;
            while (elapsed < 0.02 || reps < 3) {
                for (u32 k = 0; k < batch; k++) {
                    Arena *arena = vesk_arena_create(u64(1) << 20);
                    if (kind == 0) {
                        const TacFn *in = tac_inline_fn(arena, m, index, isa ? 1 : 2, rec);
                        tac_opt_fn_isa(arena, in, isa);
                    } else {
                        copy_fn(arena, &m->fns[index]);
                    }
                    vesk_arena_destroy(arena);
                }
                reps += batch;
                if (batch < 1024) batch *= 2;
                elapsed = now() - start;
            }
            if (elapsed / reps < best) best = elapsed / reps;
        }
        (kind == 0 ? t.opt : t.copy) = best;
    }
    vesk_arena_destroy(flags);
    return t;
}

void row(const char *what, const Timing &t) {
    std::printf("%-34s %8" PRIu64 " %12.1f %12.2f %9.1f\n", what, t.ins, t.opt / double(t.ins) * 1e9,
                t.copy / double(t.ins) * 1e9, t.opt / t.copy);
}

bool read_file(const std::string &path, std::string *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    std::fclose(f);
    return true;
}

TacModule *read_program(Arena *arena, const std::string &text) {
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        std::fprintf(stderr, "line %u: %s\n", err.line, err.message);
        return nullptr;
    }
    return m;
}

u64 put(Vm *vm, u32, const u64 *args, const u32 *, u32 argc, void *) {
    char line[32];
    std::snprintf(line, sizeof line, "%" PRId64 "\n", i64(argc ? args[0] : 0));
    *static_cast<std::string *>(vm->host_user) += line;
    return 0;
}

// One run of the program with the optimiser off or on; the seconds, or -1.
double run_vm(const std::string &text, bool optimize, std::string *out) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = read_program(arena, text);
    double t = -1;
    if (m) {
        VmOptions o{};
        o.optimize = optimize;
        double start = now();
        Vm *vm = vesk_vm_create(m, &o);
        vm->host_call = put;
        vm->host_user = out;
        i64 rc = vesk_vm_main(vm);
        vesk_vm_destroy(vm);
        t = rc == 0 ? now() - start : -1;
    }
    vesk_arena_destroy(arena);
    return t;
}

const char *const kPrograms[] = {"fib", "sieve", "nbody", "quicksort", "strings"};

}  // namespace

int main() {
    std::printf("optimiser time per 1000 instructions (inliner and optimiser: ISA 0 with the VM's mode 2, "
                "ISA 1 with mode 1)\n");
    std::printf("%-34s %8s %12s %12s %9s\n", "function", "instrs", "opt us/1k", "copy us/1k", "opt/copy");
    Arena *arena = vesk_arena_create(0);
    // Three sizes, each with ten times the pieces of the one before, for each ISA.
    const u32 segments[] = {24, 240, 2400};
    TacModule *gen[3];
    for (u32 k = 0; k < 3; k++) {
        OptGenOptions o;
        o.segments = segments[k];
        gen[k] = opt_gen_program(arena, 42, o);
    }
    for (u32 isa = 0; isa < 2; isa++) {
        Timing prev;
        for (u32 k = 0; k < 3; k++) {
            Timing t = time_fn(gen[k], 0, isa);
            char label[64];
            std::snprintf(label, sizeof label, "generated main, %u pieces%s", segments[k], isa ? ", ISA 1" : "");
            row(label, t);
            if (k)
                std::printf("%-34s %8.1f %12.1f  (instructions, time: x the row above)\n", "  growth",
                            double(t.ins) / double(prev.ins), t.opt / prev.opt);
            prev = t;
        }
    }
    std::string dir = VESK_BENCH_VM_DIR;
    std::vector<std::string> texts;
    for (const char *name : kPrograms) {
        std::string text;
        if (!read_file(dir + "/" + name + ".tac", &text)) {
            std::printf("%-34s cannot read %s/%s.tac\n", name, dir.c_str(), name);
            texts.push_back("");
            continue;
        }
        texts.push_back(text);
        TacModule *m = read_program(arena, text);
        if (!m) continue;
        Timing sum;
        for (u32 i = 0; i < m->fns_count; i++) {
            if (!m->fns[i].block_count) continue;
            Timing t = time_fn(m, i, 0);
            sum.opt += t.opt;
            sum.copy += t.copy;
            sum.ins += t.ins;
        }
        std::string label = std::string(name) + " (all functions)";
        if (sum.ins) row(label.c_str(), sum);
    }
    vesk_arena_destroy(arena);

    std::printf("\nVM run CPU time with the optimiser off and on (best of 3, first-run optimisation included)\n");
    std::printf("%-12s %10s %10s %8s\n", "program", "off s", "on s", "off/on");
    int failures = 0;
    for (size_t k = 0; k < texts.size(); k++) {
        if (texts[k].empty()) continue;
        double best[2] = {1e30, 1e30};
        std::string out[2];
        bool ok = true;
        for (int rep = 0; rep < 3 && ok; rep++)
            for (int on = 0; on < 2; on++) {
                std::string o;
                double t = run_vm(texts[k], on, &o);
                if (t < 0) ok = false;
                if (t < best[on]) best[on] = t;
                out[on] = o;
            }
        if (!ok || out[0] != out[1]) {
            std::printf("%-12s %s\n", kPrograms[k], ok ? "the results differ" : "a run failed");
            failures++;
            continue;
        }
        std::printf("%-12s %10.3f %10.3f %8.2f\n", kPrograms[k], best[0], best[1], best[0] / best[1]);
    }
    return failures ? 1 : 0;
}
