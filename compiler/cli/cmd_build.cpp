#include "cmd_build.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "cmd_check.h"
#include "cmd_run.h"
#include "compile/entry.h"
#include "compile/libraries.h"
#include "front/compile_target.h"
#include "front/platform.h"
#include "front/targets.h"
#include "host.h"
#include "lib_copy.h"
#include "load.h"
#include "lower/notices.h"
#include "root_load.h"
#include "runtime_link.h"
#include "tac/listing.h"
#include "tac/program_passes.h"
#include "writers/elf.h"
#include "writers/front_door.h"
#include "arm64/arm64.h"
#include "x64/x64.h"

namespace {

const char *const kBuildValued[] = {"-o", "--tac-linked", "--tac-out", nullptr};

// What a build holds and frees on every way out.
struct Build {
    Arena *arena = nullptr;
    char *text = nullptr;
    LinkedSources linked{};
    u8 *bytes = nullptr;

    ~Build() {
        std::free(bytes);
        forget_loaded_source();
        vesk_arena_destroy(arena);
        std::free(text);
        linked_sources_free(&linked);
    }
};

// The value after each occurrence of the option among the arguments.
template <typename Fn> void each_value(int argc, char **argv, const char *option, Fn fn) {
    for (int i = 2; i + 1 < argc; i++)
        if (std::strcmp(argv[i], option) == 0) fn(argv[++i]);
}

// The output path without its extension (the part from a last '.' that follows the last
// separator).
std::string stem_of(const char *path) {
    const char *dot = std::strrchr(path, '.');
    const char *sep = nullptr;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    if (dot && (!sep || dot > sep)) return std::string(path, u64(dot - path));
    return path;
}

bool write_notices(Arena *arena, const AstModule *root) {
    u32 len = 0;
    const char *text = vesk_notices_text(arena, root, &len);
    FILE *f = vesk_fopen(g_notices_path, "wb");
    bool ok = f && (len == 0 || std::fwrite(text, 1, len, f) == len);
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) cli_error("cannot write the notices to '%s'\n", g_notices_path);
    return ok;
}

// The file written whole or not at all: a failed write leaves what was there before.
bool write_whole(const char *path, const void *bytes, u64 len) {
    if (vesk_replace_file(path, static_cast<const char *>(bytes), len)) return true;
    cli_error("cannot write '%s'\n", path);
    return false;
}

// Everyone who may read the executable may run it; a file that cannot be made so is removed.
bool host_mark_executable(const char *path) {
    if (host_make_executable(path)) return true;
    cli_error("cannot write '%s'\n", path);
    vesk_remove(path);
    return false;
}

}  // namespace

f64 tm_ms() {
    return std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void tm_mark(const char *label, f64 *last) {
    static thread_local int on = -1;
    if (on < 0) on = std::getenv("VESK_TIMING") ? 1 : 0;
    f64 now = tm_ms();
    if (on) {
        std::fflush(stdout);
        std::fprintf(stderr, "[timing] %-22s %8.0f ms\n", label, now - *last);
    }
    *last = now;
}

void build_tac_dump(const char *path, const TacModule *m) {
    FILE *f = vesk_fopen(path, "wb");
    if (!f) {
        cli_error("cannot open '%s' for writing\n", path);
        return;
    }
    tac_dump_module_full(m, f);
    if (std::fclose(f) != 0) cli_error("cannot write '%s'\n", path);
}

int cmd_build(int argc, char **argv) {
    if (check_options(argc, argv, argc, nullptr, kBuildValued)) return 2;
    int code = 0;
    const char *path = one_file_arg(argc, argv, argc, kBuildValued, "vesk build <file> -o <output>", &code);
    if (!path) return code;
    const f64 start = tm_ms();
    const char *output = nullptr;
    for (int i = 2; argc >= 4 && i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "-o") != 0) continue;
        output = argv[i + 1];
        break;
    }
    if (!output) {
        cli_error("-o <output> required\n");
        return 2;
    }
    if (std::strcmp(g_libraries, "shared") == 0 && g_target != TARGET_ORVO) {
        cli_error("--libraries shared builds for --target orvo (shared vesk libraries on other targets are not built "
                  "yet)\n");
        return 2;
    }
    vesk_set_libraries_shared(std::strcmp(g_libraries, "shared") == 0);
    // What this toolchain cannot write yet says so before any work.
    if (g_target != TARGET_LINUX && g_target != TARGET_LINUX_ARM64) {
        std::fprintf(stderr, "vesk build: --target %s is not built yet\n", vesk_target_name(g_target));
        return 1;
    }
    const bool library = g_emit_dll || g_emit_svo;

    // The compile-time program name stays the build's (the output's), which preparing the file
    // resets to the source's.
    u32 program_len = 0;
    const char *program = vesk_ct_program(&program_len);
    check_begin_file(path);
    vesk_comptime_set_program(program, program_len);
    Build b;
    RootInput in;
    if (!root_input(path, !library, false, &in, &b.text)) {
        cli_compilation_failed();
        return 1;
    }
    AstModule *root = nullptr;
    f64 mark = tm_ms();
    BuildPasses passes{};
    passes.first_done = [](void *user) { tm_mark("compile (first pass)", static_cast<f64 *>(user)); };
    passes.first_done_user = &mark;
    TacModule *m = compile_for_build(&in, &b.arena, &root, &passes);
    if (passes.second) tm_mark("compile (second pass)", &mark);
    if (passes.t0_alloc) {
        cli_error("t0 code cannot allocate implicitly (string concatenation, interpolation, components); allocate "
                  "explicitly\n");
        return 1;
    }
    if (!m || g_diag_ctx.error_count) {
        cli_compilation_failed();
        return 1;
    }
    if (g_emit_dll && root && root->profile == PROFILE_T2) {
        if (root->library)
            cli_file_error(path, "a shared vesk library's root is t1 (or t0) code: declare @profile(t1) in it; t2 programs "
                                 "import it as they import any t1 module, and the modules it imports may stay t2\n");
        else
            cli_file_error(path, "a t2 module cannot be built as a DLL (--dll): t2 cannot compile to a DLL; declare "
                                 "@profile(t1) (or t0) for a library\n");
        return 1;
    }
    if (g_notices_path && !write_notices(b.arena, root)) return 1;
    if (!link_runtime(b.arena, m, in.include_paths, in.include_count, &b.linked, false, passes.second)) return 1;
    tm_mark("link runtime", &mark);
    each_value(argc, argv, "--tac-linked", [&](const char *file) { build_tac_dump(file, m); });
    run_dce(m, library || m->library_name != nullptr);
    tm_mark("dce", &mark);
    if (!tac_check_string_build(m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (g_profile && !tac_add_profiling(m, g_profile_path, u32(std::strlen(g_profile_path)))) {
        cli_error("--profile needs a program with a main (a library or a program without the profile module can't be "
                  "profiled)\n");
        return 1;
    }
    if (library && !vesk_check_library_exports(m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (g_map && g_emit_svo) {
        cli_error("--map is for an executable or a --dll; an object's own symbol table names its functions\n");
        return 1;
    }
    m->want_symbol_map = g_map ? 1 : 0;
    each_value(argc, argv, "--tac-out", [&](const char *file) { build_tac_dump(file, m); });

    x64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
    aarch64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
    u32 size = 0;
    const char *error = nullptr;
    bool emitted = false;
    if (g_emit_svo) {
        NativeImage *img = vesk_codegen(b.arena, m, g_target, &error);
        if (!img) {
            cli_error("%s", error ? error : "codegen failed\n");
            return 1;
        }
        EmitOutput obj = elf64_emit_obj(b.arena, img);
        std::free(img->code);
        img->code = nullptr;
        b.bytes = obj.bytes;
        size = obj.size;
        error = obj.error;
        emitted = obj.bytes != nullptr;
    } else if (g_emit_dll) {
        emitted = vesk_emit_library(b.arena, m, g_target, output, &b.bytes, &size, &error);
    } else {
        emitted = vesk_emit_executable(b.arena, m, g_target, output, nullptr, &b.bytes, &size, &error);
        tm_mark("emit executable", &mark);
    }
    if (!emitted || !b.bytes || size == 0) {
        if (error) cli_error("%s", error);
        else cli_error("binary emission failed (no main function?). Minimum requirement for binary:\nfn main() {}\n");
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        return 1;
    }
    if (!write_whole(output, b.bytes, size) || (!library && !host_mark_executable(output))) {
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        return 1;
    }
    if (library && m->library_api) {
        std::string api_path = stem_of(output) + ".veskapi";
        if (!vesk_replace_file(api_path.c_str(), m->library_api, m->library_api_len)) {
            cli_error("cannot open '%s' for writing\n", api_path.c_str());
            std::free(m->symbol_map);
            m->symbol_map = nullptr;
            return 1;
        }
    }
    if (m->symbol_map) {
        std::string map_path = g_map_path ? std::string(g_map_path) : stem_of(output).substr(0, 1195) + ".map";
        bool ok = write_whole(map_path.c_str(), m->symbol_map, m->symbol_map_len);
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        if (!ok) return 1;
    }
    long ms = long(tm_ms() - start);
    std::printf("%s -> %s (%s, %u bytes, %ld ms)\n", path, output, vesk_target_name(g_target), size, ms);
    std::fflush(stdout);
    if (!g_emit_svo) build_copy_libs(m, output, g_target);
    return 0;
}
