// Feeds arbitrary bytes to the "tac-full 1" reader. Text that reads must print, read back and
// print again to the same bytes; the verifier and the readable listing must walk whatever was
// read. A module that verifies then goes through the inliner and the optimiser, function by
// function, in every mode: each result must verify, and the module's text must not change.
// Last the x64 back end generates the module for Linux and Windows: unoptimised, optimised and
// planned, and optimised with every other function refused by the planner; and the AArch64 one
// for linux-arm64 and macos-arm64, unoptimised and optimised.
// Every other outcome is fine except a crash, a hang or a leak.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "front/targets.h"
#include "x64/x64.h"
#include "tac/listing.h"
#include "tac/opt.h"
#include "tac/verify.h"
#include "tac_read.h"
#include "tac/native_image.h"
#include "arm64/arm64.h"

namespace {

// The full text of the module, in heap memory the caller frees.
char *full_text(const TacModule *m, size_t *len) {
    char *buf = nullptr;
    FILE *f = open_memstream(&buf, len);
    if (!f) return nullptr;
    tac_dump_module_full(m, f);
    std::fclose(f);
    return buf;
}

void count_diag(const Diag *d, void *user) { *static_cast<size_t *>(user) += std::strlen(d->message); }

void count_fault(const Diag *, void *user) { ++*static_cast<u32 *>(user); }

// Every function inlined and optimised in each mode; the faults of results that do not verify.
void optimise_all(TacModule *m, const char *before, size_t before_len) {
    if (!m) return;  // "tac-full 1" then "null" reads as no module
    Arena *arena = vesk_arena_create(0);
    if (!arena) return;
    u8 *recursive = tac_recursive_fns(arena, m);
    TacFn *fns = static_cast<TacFn *>(vesk_arena_alloc(arena, sizeof(TacFn) * (m->fns_count + 1), alignof(TacFn)));
    for (u32 mode = 0; fns && mode < 3; mode++)
        for (u32 i = 0; i < m->fns_count; i++) {
            if (!m->fns[i].block_count) continue;
            const TacFn *in = tac_inline_fn(arena, m, i, mode, recursive);
            const TacFn *out = in ? tac_opt_fn_isa(arena, in, mode == 1) : nullptr;
            if (!out) continue;
            TacModule copy = *m;
            std::memcpy(fns, m->fns, sizeof(TacFn) * m->fns_count);
            fns[i] = *out;
            copy.fns = fns;
            u32 faults = 0;
            tac_verify(&copy, 0, count_fault, &faults);
            if (faults) {
                std::fprintf(stderr, "function %u in mode %u does not verify after optimising\n", i, mode);
                std::abort();
            }
        }
    size_t len = 0;
    char *after = full_text(m, &len);
    if (after && (len != before_len || std::memcmp(after, before, len) != 0)) {
        std::fprintf(stderr, "optimising changed the module\n");
        std::abort();
    }
    std::free(after);
    vesk_arena_destroy(arena);
}

// The module through the x64 and AArch64 generators (which lower its traps and so change it).
void generate_all(TacModule *m) {
    for (i32 target : {TARGET_LINUX, TARGET_WIN64, TARGET_LINUX_ARM64, TARGET_MACOS_ARM64}) {
        bool arm = target == TARGET_LINUX_ARM64 || target == TARGET_MACOS_ARM64;
        // x64: -O0, optimised and planned, and optimised with every other function refused by
        // the planner (planned and generic code side by side). AArch64: -O0 and optimised.
        for (int optimize = 0; optimize < (arm ? 2 : 3); optimize++) {
            Arena *arena = vesk_arena_create(0);
            if (!arena) return;
            x64_codegen_set_optimize(optimize > 0);
            aarch64_codegen_set_optimize(optimize > 0);
            x64_codegen_set_plan_mode(optimize == 2 ? 2 : 0);
            NativeImage *img = arm ? aarch64_codegen(arena, m, target) : x64_codegen(arena, m, target);
            x64_codegen_set_plan_mode(0);
            if (img) std::free(img->code);
            vesk_arena_destroy(arena);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    TacModule *m = nullptr;
    TacReadError err;
    if (tac_read_full(arena, reinterpret_cast<const char *>(data), size, &m, &err)) {
        size_t sum = 0;
        tac_verify(m, 1, count_diag, &sum);
        if (FILE *sink = std::fopen("/dev/null", "w")) {
            tac_dump_module(m, sink);
            std::fclose(sink);
        }
        size_t len1 = 0, len2 = 0;
        char *first = full_text(m, &len1);
        TacModule *again = nullptr;
        if (first && !tac_read_full(arena, first, len1, &again, &err)) {
            std::fprintf(stderr, "the printed text does not read back: line %u: %s\n", err.line, err.message);
            std::abort();
        }
        char *second = first ? full_text(again, &len2) : nullptr;
        if (first && second && (len1 != len2 || std::memcmp(first, second, len1) != 0)) {
            std::fprintf(stderr, "print, read, print differs\n");
            std::abort();
        }
        u32 faults = 0;
        tac_verify(m, 0, count_fault, &faults);
        if (first && !faults) {
            optimise_all(m, first, len1);
            generate_all(m);
        }
        std::free(first);
        std::free(second);
    }
    vesk_arena_destroy(arena);
    return 0;
}
