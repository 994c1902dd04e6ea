// Test tool: runs one program pass over a "tac-full 1" file for a target, verifies the result
// and prints the readable listing, followed by what the listing leaves out (globals, the
// functions' libraries, result and register types), or with "full" the "tac-full 1" text. The
// pass then runs a second time, which must leave the module exactly as it was.
//   vesk_tac_pass <pass> <target> <file.tac> [full]
// <pass>: traps, stack-guard, cpu-features, frozen-checks, float-mod, dedupe, profiling[=name],
// needs-runtime, string-build. <target>: a target's name or its number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/host.h"
#include "front/diag.h"
#include "front/targets.h"
#include "host_tools.h"
#include "scratch.h"
#include "tac/listing.h"
#include "tac/program_passes.h"
#include "tac/verify.h"
#include "tac/tac_read.h"

namespace {

std::string full_text(const TacModule *m) {
    ScratchFile out;
    if (!out.f) return "<no scratch file>";
    tac_dump_module_full(m, out.f);
    return out.contents();
}

void print_diag(const Diag *d, void *) { vesk_diag_render(d, nullptr); }

const char *kind_name(u32 kind) {
    const char *n = tac_rtype_name(kind);
    return n ? n : "?";
}

// The kinds other than i64, runs of one kind as "first-last=kind".
void print_kind_list(const char *label, const u32 *types, u32 count, u32 cap) {
    bool any = false;
    for (u32 i = 0; types && i < count && i < cap;) {
        u32 j = i;
        while (j + 1 < count && j + 1 < cap && types[j + 1] == types[i]) j++;
        if (types[i] != RT_I64) {
            if (!any) std::printf(" %s:", label);
            any = true;
            if (j > i) std::printf(" %u-%u=%s", i, j, kind_name(types[i]));
            else std::printf(" %u=%s", i, kind_name(types[i]));
        }
        i = j + 1;
    }
}

// What the readable listing does not show.
void print_details(const TacModule *m) {
    std::printf("module profiling=%d stack_size=%llu\n", m->profiling, (unsigned long long)m->stack_size);
    if (m->global_count) std::printf("globals:\n");
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal &g = m->globals[i];
        std::printf("  [%u] %.*s %s", i, int(g.name_len), g.name ? g.name : "", kind_name(g.type));
        if (g.data_size) std::printf(" data_size=%llu", static_cast<unsigned long long>(g.data_size));
        if (g.data_align) std::printf(" data_align=%u", g.data_align);
        if (g.extern_) std::printf(" extern");
        std::printf("\n");
    }
    std::printf("functions:\n");
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        std::printf("  [%u] %.*s params=%u ret=%s", i, int(f.name_len), f.name ? f.name : "", f.params, kind_name(f.ret));
        if (f.module == kTacNoIndex) std::printf(" module=-");
        else std::printf(" module=%u", f.module);
        if (f.link_lib) std::printf(" lib=\"%.*s\"", int(f.link_lib_len), f.link_lib);
        if (f.dead) std::printf(" dead");
        print_kind_list("regs", f.reg_types, f.regs, f.reg_types_cap);
        print_kind_list("locals", f.local_types, f.locals, f.local_types_cap);
        std::printf("\n");
    }
}

struct Run {
    const char *pass = nullptr;
    i32 target = TARGET_UNKNOWN;
    std::string program;  // profiling: the program name
    bool has_program = false;

    // Runs the pass once; false when it refused. Prints its answer when it has one.
    bool once(TacModule *m, bool quiet) {
        DiagFn diag = quiet ? nullptr : print_diag;
        if (!std::strcmp(pass, "traps")) return tac_lower_traps(m, target, diag, nullptr);
        if (!std::strcmp(pass, "stack-guard")) tac_add_stack_guard(m, target);
        else if (!std::strcmp(pass, "cpu-features")) tac_lower_cpu_features(m, target);
        else if (!std::strcmp(pass, "frozen-checks")) tac_add_frozen_checks(m);
        else if (!std::strcmp(pass, "float-mod")) tac_expand_float_mod(m);
        else if (!std::strcmp(pass, "dedupe")) tac_dedupe_strings(m);
        else if (!std::strncmp(pass, "profiling", 9)) {
            bool ok = tac_add_profiling(m, has_program ? program.c_str() : nullptr, u32(program.size()));
            if (!quiet) std::printf("profiling: %s\n", ok ? "instrumented" : "refused");
            return ok;
        } else if (!std::strcmp(pass, "needs-runtime")) {
            if (!quiet) std::printf("needs the runtime's allocator: %s\n", tac_needs_runtime_alloc(m) ? "yes" : "no");
        } else if (!std::strcmp(pass, "string-build")) {
            bool ok = tac_check_string_build(m, diag, nullptr);
            if (!quiet) std::printf("string building: %s\n", ok ? "may go on" : "refused");
            return ok;
        }
        return true;
    }
};

bool known_pass(const char *p) {
    static const char *const passes[] = {"traps", "stack-guard", "cpu-features", "frozen-checks", "float-mod",
                                         "dedupe", "needs-runtime", "string-build"};
    for (const char *k : passes)
        if (!std::strcmp(p, k)) return true;
    return !std::strcmp(p, "profiling") || !std::strncmp(p, "profiling=", 10);
}

void print_faults(const char *when, const TacModule *m, u32 level) {
    struct Ctx {
        const char *when;
    } ctx{when};
    tac_verify(m, level, [](const Diag *d, void *u) { std::fprintf(stderr, "%s: %s\n", static_cast<Ctx *>(u)->when, d->message); }, &ctx);
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    bool full = argc == 5 && !std::strcmp(argv[4], "full");
    if ((argc != 4 && !full) || !known_pass(argv[1])) {
        std::fputs("usage: vesk_tac_pass <pass> <target> <file.tac> [full]\n", stderr);
        return 2;
    }
    Run run;
    run.pass = argv[1];
    run.target = vesk_target_from_name(argv[2]);
    if (run.target == TARGET_UNKNOWN) run.target = i32(std::strtol(argv[2], nullptr, 10));
    if (!std::strncmp(run.pass, "profiling=", 10)) {
        run.program = run.pass + 10;
        run.has_program = true;
    }
    std::string text = read_whole_file(argv[3]);
    Arena *arena = vesk_arena_create(1 << 20);
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        std::fprintf(stderr, "%s:%u: %s\n", argv[3], err.line, err.message);
        vesk_arena_destroy(arena);
        return 1;
    }
    // A fixture may hold what lowering never makes (a trap naming no string); the result is
    // held to the strict rules only when the input met them.
    u32 level = tac_verify(m, TAC_VERIFY_STRICT, nullptr, nullptr) ? TAC_VERIFY_BASIC : TAC_VERIFY_STRICT;
    bool ok = run.once(m, false);
    int rc = ok ? 0 : 1;
    if (tac_verify(m, level, nullptr, nullptr)) {
        print_faults("after the pass", m, level);
        rc = 1;
    }
    std::string first = full_text(m);
    if (full) {
        std::fputs(first.c_str(), stdout);
    } else {
        tac_dump_module(m, stdout);
        print_details(m);
    }
    std::fflush(stdout);
    run.once(m, true);
    std::string second = full_text(m);
    if (first != second) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at]) at++;
        size_t line_start = first.rfind('\n', at);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        std::fprintf(stderr, "a second run changed the module, first at: %s\n",
                     second.substr(line_start, second.find('\n', line_start) - line_start).c_str());
        rc = 1;
    }
    vesk_arena_destroy(arena);
    return rc;
}
