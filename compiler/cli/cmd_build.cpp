#include "cmd_build.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "cmd_check.h"
#include "cmd_run.h"
#include "compile/compile.h"
#include "compile/libraries.h"
#include "comptime/settings.h"
#include "front/diag_buffer.h"
#include "front/platform.h"
#include "front/targets.h"
#include "host.h"
#include "lib_copy.h"
#include "load.h"
#include "lower/driver.h"
#include "lower/notices.h"
#include "root_load.h"
#include "runtime_link.h"
#include "tac/listing.h"
#include "tac/program_passes.h"
#include "writers/front_door.h"
#include "x64/x64.h"

namespace {

const char *const kBuildValued[] = {"-o", "--tac-linked", "--tac-out", nullptr};

const AstImport *first_source_import(const AstModule *m) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (!i->optional) return i;
    return nullptr;
}

// The whole program around its loaded root, reporting through diag; held is the buffer diag
// fills when the reports are held back (their errors are not counted yet). Null when the
// compile failed. The build's one use of the compile entry.
TacModule *compile_program(Arena *arena, AstModule *root, const char *path, DiagFn diag, void *user,
                           const DiagBuffer *held) {
    auto failed = [&] { return g_diag_ctx.error_count != 0 || (held && diag_buffer_has_error(held)); };
    if (first_source_import(root)) {
        u32 n = 0;
        const char *const *paths = search_paths(&n);
        TacModule *m = vesk_compile_modules_with_ast(arena, root, path, paths, n, diag, user);
        return failed() ? nullptr : m;
    }
    if (!check_single_module(arena, root, diag, user) || failed()) return nullptr;
    TacModule *m = vesk_lower(arena, root, diag, user);
    return failed() ? nullptr : m;
}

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

// A fresh arena and the root loaded into it (its reading's warnings shown unless warnings is
// false); the compile-time program name stays the build's (the output's), which preparing the
// file resets to the source's.
AstModule *load_root(Build *b, const char *path, bool warnings) {
    u32 program_len = 0;
    const char *program = vesk_ct_program(&program_len);
    check_begin_file(path);
    vesk_comptime_set_program(program, program_len);
    b->arena = vesk_arena_create(16ull << 20);
    if (!b->arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        return nullptr;
    }
    return load_and_parse_root(path, &b->arena, &b->text, true, false, warnings);
}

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

void out_buffer_fn(void *user, const char *text, u32 len) {
    OutBuffer *b = static_cast<OutBuffer *>(user);
    if (b->len + len > b->cap) {
        u64 cap = b->cap ? b->cap : 256;
        while (cap < b->len + len) cap *= 2;
        char *grown = static_cast<char *>(std::realloc(b->bytes, cap));
        if (!grown) return;
        b->bytes = grown;
        b->cap = cap;
    }
    std::memcpy(b->bytes + b->len, text, len);
    b->len += len;
}

void out_buffer_flush(OutBuffer *b, bool print) {
    if (print && b->len) {
        std::fwrite(b->bytes, 1, b->len, stdout);
        std::fflush(stdout);
    }
    std::free(b->bytes);
    *b = OutBuffer{};
}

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
    const char *not_built = g_emit_dll ? "--dll" : g_emit_svo ? "--svo" : nullptr;
    std::string target_text;
    if (!not_built && g_target != TARGET_LINUX) {
        target_text = std::string("--target ") + vesk_target_name(g_target);
        not_built = target_text.c_str();
    }
    if (not_built) {
        std::fprintf(stderr, "vesk build: %s is not built yet\n", not_built);
        return 1;
    }

    Build b;
    AstModule *root = load_root(&b, path, true);
    if (!root) {
        cli_compilation_failed();
        return 1;
    }

    // The first pass holds its compile-time output and its reports: when the program turns out
    // to need the runtime's allocator, a second pass replaces them.
    OutBuffer out{};
    DiagBuffer held{&g_diag_ctx, nullptr, 0, 0};
    vesk_comptime_set_output(out_buffer_fn, &out);
    f64 mark = tm_ms();
    TacModule *m = compile_program(b.arena, root, path, diag_buffer_fn, &held, &held);
    vesk_comptime_set_output(nullptr, nullptr);
    tm_mark("compile (first pass)", &mark);
    bool bridge = false;
    if (!m || diag_buffer_has_error(&held) || !tac_needs_runtime_alloc(m)) {
        out_buffer_flush(&out, true);
        diag_buffer_flush(&held, true);
    } else if (root->profile == PROFILE_T0) {
        out_buffer_flush(&out, true);
        diag_buffer_flush(&held, true);
        cli_error("t0 code cannot allocate implicitly (string concatenation, interpolation, components); allocate "
                  "explicitly\n");
        return 1;
    } else {
        out_buffer_flush(&out, false);
        diag_buffer_flush(&held, false);
        forget_loaded_source();
        vesk_arena_destroy(b.arena);
        b.arena = nullptr;
        std::free(b.text);
        b.text = nullptr;
        m = nullptr;
        // The file's own warnings were shown by the first read.
        root = load_root(&b, path, false);
        if (root) m = compile_program(b.arena, root, path, vesk_diag_render_fn, &g_diag_ctx, nullptr);
        tm_mark("compile (second pass)", &mark);
        bridge = true;
    }
    if (!m || g_diag_ctx.error_count) {
        cli_compilation_failed();
        return 1;
    }
    if (g_notices_path && !write_notices(b.arena, root)) return 1;
    u32 path_count = 0;
    const char *const *paths = search_paths(&path_count);
    if (!link_runtime(b.arena, m, paths, path_count, &b.linked, false, bridge)) return 1;
    tm_mark("link runtime", &mark);
    each_value(argc, argv, "--tac-linked", [&](const char *file) { build_tac_dump(file, m); });
    run_dce(m, m->library_name != nullptr);
    tm_mark("dce", &mark);
    if (!tac_check_string_build(m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (g_profile && !tac_add_profiling(m, g_profile_path, u32(std::strlen(g_profile_path)))) {
        cli_error("--profile needs a program with a main (a library or a program without the profile module can't be "
                  "profiled)\n");
        return 1;
    }
    m->want_symbol_map = g_map ? 1 : 0;
    each_value(argc, argv, "--tac-out", [&](const char *file) { build_tac_dump(file, m); });

    x64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
    u32 size = 0;
    const char *error = nullptr;
    bool emitted = vesk_emit_executable(b.arena, m, g_target, output, nullptr, &b.bytes, &size, &error);
    tm_mark("emit executable", &mark);
    if (!emitted || !b.bytes || size == 0) {
        if (error) cli_error("%s", error);
        else cli_error("binary emission failed (no main function?). Minimum requirement for binary:\nfn main() {}\n");
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        return 1;
    }
    if (!write_whole(output, b.bytes, size) || !host_mark_executable(output)) {
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        return 1;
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
    build_copy_libs(m, output, g_target);
    return 0;
}
