// Test tool: writes a "tac-full 1" listing as a Linux executable (x86-64, or AArch64 with
// --target linux-arm64) through the same front door `vesk build` takes, so that the VM's listing
// fixtures also run natively.
//   vesk_tac_build [-O0] [--target linux|linux-arm64] <file> -o <output>
// 0 when the executable was written; 1 when the listing does not read, the verifier refuses it
// or the back end cannot build it (each said on standard error); 2 for a bad command line.
// The externs of "__host__out" are imported from "lib__host__out.so", which the harness puts
// beside the executable. A listing whose heap or string instructions need the runtime's
// allocator gets the runtime bridge linked, as vesk build links it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/host.h"
#include "cli/load.h"
#include "cli/runtime_link.h"
#include "front/arena.h"
#include "front/platform.h"
#include "front/targets.h"
#include "tac/program_passes.h"
#include "tac/verify.h"
#include "tac_read.h"
#include "writers/front_door.h"
#include "arm64/arm64.h"
#include "x64/x64.h"

namespace {

void print_diag(const Diag *d, void *user) { std::fprintf(stderr, "%s: %s\n", static_cast<const char *>(user), d->message); }

bool link_bridge(Arena *arena, TacModule *m) {
    if (!tac_needs_runtime_alloc(m)) return true;
    u32 n = 0;
    const char *const *paths = search_paths(&n);
    LinkedSources linked{};
    bool ok = link_runtime(arena, m, paths, n, &linked, false, true);
    linked_sources_free(&linked);
    return ok && tac_check_string_build(m, vesk_diag_render_fn, &g_diag_ctx);
}

int bad_usage() {
    std::fputs("usage: vesk_tac_build [-O0] [--target linux|linux-arm64] <file> -o <output>\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    const char *path = nullptr, *output = nullptr;
    bool optimize = true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-O0") == 0) optimize = false;
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) output = argv[++i];
        else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) g_target = vesk_target_from_name(argv[++i]);
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return bad_usage();
    }
    if (!path || !output || (g_target != TARGET_LINUX && g_target != TARGET_LINUX_ARM64)) return bad_usage();
    u64 len = 0;
    FILE *f = vesk_fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return 1;
    }
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    len = text.size();

    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    int status = 1;
    u8 *bytes = nullptr;
    u32 size = 0;
    const char *why = nullptr;
    if (!tac_read_full(arena, text.data(), len, &m, &err)) {
        std::fprintf(stderr, "%s:%u: %s\n", path, err.line, err.message);
    } else if (!m) {
        std::fprintf(stderr, "%s: no module\n", path);
    } else if (tac_verify(m, TAC_VERIFY_BASIC, print_diag, const_cast<char *>(path)) == 0 && link_bridge(arena, m)) {
        x64_codegen_set_optimize(optimize ? 1 : 0);
        x64_codegen_set_plan_mode(x64_plan_mode_from_env());
        aarch64_codegen_set_optimize(optimize ? 1 : 0);
        if (!vesk_emit_executable(arena, m, g_target, output, nullptr, &bytes, &size, &why)) {
            std::fprintf(stderr, "%s: %s", path, why ? why : "no main function\n");
        } else if (!vesk_replace_file(output, reinterpret_cast<const char *>(bytes), size) ||
                   !host_make_executable(output)) {
            std::fprintf(stderr, "%s: cannot write '%s'\n", path, output);
        } else {
            status = 0;
        }
    }
    std::free(bytes);
    vesk_arena_destroy(arena);
    return status;
}
