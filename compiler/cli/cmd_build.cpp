#include "cmd_build.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "cmd_check.h"
#include "cmd_run.h"
#include "compile/entry.h"
#include "compile/libraries.h"
#include "compile/link_check.h"
#include "front/compile_target.h"
#include "front/parser.h"
#include "front/paths.h"
#include "front/program_info.h"
#include "front/regions.h"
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
#include "writers/macho.h"
#include "writers/front_door.h"
#include "writers/pe.h"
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

// The name of a .svo's export table: the output's file name up to its first '.', at most 100
// bytes, and "_exports_v1".
std::string export_table_name(const char *output) {
    const char *base = output;
    for (const char *p = output; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    u64 n = 0;
    while (base[n] && base[n] != '.' && n < 100) n++;
    return std::string(base, n) + "_exports_v1";
}

// An output written whole or not at all: a failed write leaves what was there before. The
// temporaries of an earlier build killed while writing there go first.
bool replace_output(const char *path, const char *bytes, u64 len) {
    vesk_remove_stale_temps(path);
    return vesk_replace_file(path, bytes, len);
}

bool write_notices(Arena *arena, const AstModule *root) {
    u32 len = 0;
    const char *text = vesk_notices_text(arena, root, &len);
    bool ok = replace_output(g_notices_path, len ? text : "", len);
    if (!ok) cli_error("cannot write the notices to '%s'\n", g_notices_path);
    return ok;
}

bool write_whole(const char *path, const void *bytes, u64 len) {
    if (replace_output(path, static_cast<const char *>(bytes), len)) return true;
    cli_error("cannot write '%s'\n", path);
    return false;
}

// One file the build will write: the option that names it, and its path.
struct OutputPath {
    const char *option;
    std::string path;
};

// Whether a write to output lands on source: one place by vesk_path_same, or one final path
// once links, "." and ".." are resolved. On Windows, which gives no file identities here, the
// final path is what finds that ".\a.vesk" and "C:\dir\a.vesk" name one file.
bool lands_on(const char *output, const char *source) {
    if (vesk_path_same(output, source)) return true;
    char a[4096], b[4096];
    return vesk_real_path(output, a, sizeof a) && vesk_real_path(source, b, sizeof b) &&
           vesk_path_same_rules(a, b, kHostPathRules);
}

// No output lands on a source file of the program (its root, a module it imports, a runtime
// library linked into it, or any of them through a link): each is refused, before anything is
// written.
bool outputs_spare_sources(const std::vector<OutputPath> &outputs, const char *const *sources, u32 count) {
    bool ok = true;
    for (const OutputPath &o : outputs)
        for (u32 k = 0; k < count; k++) {
            const char *source = sources[k];
            if (!source || !*source || !lands_on(o.path.c_str(), source)) continue;
            cli_error("%s '%s' would write over '%s', a source file of the program; choose another path\n", o.option,
                      o.path.c_str(), source);
            ok = false;
            break;
        }
    return ok;
}

// Everyone who may read the executable may run it; a file that cannot be made so is removed.
bool host_mark_executable(const char *path) {
    if (host_make_executable(path)) return true;
    cli_error("cannot write '%s'\n", path);
    vesk_remove(path);
    return false;
}

// The DLLs a win64 program imports from are found and export what it imports. The
// directories: VESK_WIN64_DLL_DIR (on Windows, when unset, the system directory), then the
// root source's. A POSIX host without the variable has no Windows DLLs to read: the check
// says it was skipped and the build goes on.
bool link_check_passes(const TacModule *m, const char *path) {
    const char *dirs = std::getenv("VESK_WIN64_DLL_DIR");
    std::string system;
#if defined(_WIN32)
    if (!dirs || !*dirs) {
        const char *root = std::getenv("SystemRoot");
        system = std::string(root && *root ? root : "C:\\Windows") + "\\System32";
        dirs = system.c_str();
    }
#else
    if (!dirs || !*dirs) {
        std::fprintf(stderr, "warning: link check skipped: no directory of Windows DLLs (set VESK_WIN64_DLL_DIR, for "
                             "instance to wine's, or pass --skip-link-check)\n");
        return true;
    }
#endif
    const char *sep = nullptr;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    std::string root_dir = sep ? std::string(path, u64(sep - path)) : std::string();
    if (sep && root_dir.empty()) root_dir = "/";
    // The runtime libraries the build copies beside the program are found where it takes them.
    std::string listed = dirs;
    char libs[1200];
    if (runtime_lib_dir(g_target, libs, sizeof libs)) listed = listed + kDllDirSeparator + libs;
    return vesk_link_check(m, g_target, listed.c_str(), sep ? root_dir.c_str() : nullptr, vesk_diag_render_fn, &g_diag_ctx);
}

// What a win64 build puts in its image's resources, and the memory behind them.
struct WinResources {
    PeResources res{};
    PeIconFile icon{};
    char *icon_bytes = nullptr;
    u8 *version = nullptr;

    ~WinResources() {
        std::free(icon_bytes);
        std::free(version);
    }
};

constexpr u64 kIconMax = 64ull << 20;
constexpr u64 kIconPathMax = 1024;

// The icon a win64 executable's #resource region names on its first "@exeicon(" line, or ""
// for none: relative to the source's directory unless written absolute.
std::string icon_path(const char *path) {
    char *text = nullptr;
    u64 len = 0;
    if (vesk_read_regular(path, 1ull << 30, false, &text, &len) != VESK_READ_OK) return "";
    SourceText source{path, text, len};
    RegionList regions{};
    vesk_split_regions(&source, &regions, nullptr, nullptr);
    std::string name;
    bool found = false;
    for (u32 r = 0; r < regions.count && !found; r++) {
        if (regions.regions[r].kind != REGION_RESOURCE) continue;
        const char *p = regions.regions[r].text, *end = p + regions.regions[r].len;
        while (p < end && !found) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
            const char *line_end = p;
            while (line_end < end && *line_end != '\n') line_end++;
            if (u64(line_end - p) >= 8 && std::memcmp(p, "@exeicon", 8) == 0) {
                found = true;
                const char *q = p + 8;
                while (q < end && (*q == ' ' || *q == '\t')) q++;
                if (q < end && *q == '(') {
                    q++;
                    while (q < end && (*q == ' ' || *q == '\t')) q++;
                    if (q < end && *q == '"') {
                        const char *start = ++q;
                        while (q < end && *q != '"') q++;
                        name.assign(start, u64(q - start));
                    }
                }
            }
            p = line_end;
        }
    }
    std::free(text);
    if (name.empty()) return "";
    bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
    const char *sep = nullptr;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\') sep = c;
    if (absolute || !sep) return name;
    return std::string(path, u64(sep - path) + 1) + name;
}

// The icon file @exeicon names, when it can be an executable's icon; false after a report of
// why it cannot. A path too long to read is not cut short into another one: it is not read.
bool read_icon(const std::string &icon, WinResources *out) {
    if (icon.size() > kIconPathMax) {
        cli_error("the icon path '%.*s...' is longer than the %llu bytes a path to an icon may take\n", int(kIconPathMax),
                  icon.c_str(), static_cast<unsigned long long>(kIconPathMax));
        return false;
    }
    u64 len = 0;
    switch (vesk_read_regular(icon.c_str(), kIconMax, false, &out->icon_bytes, &len)) {
    case VESK_READ_OK: break;
    case VESK_READ_NOT_REGULAR: cli_error("icon '%s' is not a regular file\n", icon.c_str()); return false;
    case VESK_READ_TOO_LARGE:
        cli_error("icon '%s' is larger than the %llu MiB an icon file may take\n", icon.c_str(),
                  static_cast<unsigned long long>(kIconMax >> 20));
        return false;
    default: cli_error("cannot read icon '%s': there is no such file, or it cannot be opened\n", icon.c_str()); return false;
    }
    const u8 *bytes = reinterpret_cast<const u8 *>(out->icon_bytes);
    // An .ico file begins with a reserved 0 and its type, 1 (a cursor file has 2).
    if (len >= 4 && (bytes[0] | bytes[1] | bytes[3] || bytes[2] != 1)) {
        cli_error("icon '%s' is no .ico file: it does not begin as one (0, then the type 1)\n", icon.c_str());
        return false;
    }
    u32 listed = 0;
    u32 held = pe64_ico_images(bytes, u32(len), &listed);
    if (listed == 0) {
        cli_error("icon '%s' has no image; an .ico file needs at least one\n", icon.c_str());
        return false;
    }
    if (held < listed) {
        cli_error("icon '%s' lists %u images but holds %u; the file is cut short or its directory is wrong\n", icon.c_str(),
                  listed, held);
        return false;
    }
    if (listed > kPeIconImagesMax) {
        cli_error("icon '%s' holds %u images, more than the %u an executable's icon takes; keep at most %u sizes in it\n",
                  icon.c_str(), listed, kPeIconImagesMax, kPeIconImagesMax);
        return false;
    }
    out->icon = PeIconFile{bytes, u32(len)};
    out->res.icons = &out->icon;
    out->res.icon_count = 1;
    return true;
}

// The resources of a win64 build: the icon (an executable's), the version block (when the root
// has program information) and the windowed flag (a windowed executable, its start-up linked).
// False after a report.
bool gather_resources(const char *path, const AstModule *root, const char *output, bool dll, bool windowed,
                      WinResources *out) {
    if (!dll) {
        std::string icon = icon_path(path);
        if (!icon.empty() && !read_icon(icon, out)) return false;
    }
    ProgramInfo info{};
    if (root && vesk_module_program_info(root, &info)) {
        out->version = pe64_version_resource(&info, output, dll, &out->res.version_len, &out->res.lcid);
        out->res.version = out->version;
    }
    out->res.windowed = windowed ? 1 : 0;
    return true;
}

// A UEFI application has no runtime bridge: what io and the other modules over it call, and
// what building strings and components allocates from, is not there. Said before the string
// check, which would only name a missing allocator.
bool uefi_without_bridge(const TacModule *m) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count || f.dead || !f.link_lib || f.link_lib_len != 9 || std::memcmp(f.link_lib, "veskrt100", 9) != 0)
            continue;
        cli_error("a UEFI application has no runtime bridge: '%.*s' comes from veskrt100, so io cannot print there and "
                  "nothing allocates implicitly (string concatenation, interpolation, components); a UEFI application "
                  "starts at fn efi_main(image: *u8, system_table: *u8) -> u64 and reaches the firmware through the "
                  "System Table it is given\n",
                  int(f.symbol ? f.symbol_len : f.name_len), f.symbol ? f.symbol : f.name);
        return false;
    }
    if (!tac_needs_runtime_alloc(m)) return true;
    cli_error("a UEFI application has no runtime bridge, so nothing allocates implicitly (string concatenation, "
              "interpolation, components); a UEFI application starts at fn efi_main(image: *u8, system_table: *u8) -> "
              "u64 and allocates from the firmware's boot services, through the System Table it is given\n");
    return false;
}

// A UEFI application imports nothing, is no library and starts at efi_main.
bool uefi_ready(const TacModule *m, bool library) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count == 0 && !f.dead && f.link_lib && f.link_lib_len) {
            cli_error("a UEFI application cannot import libraries: '%.*s' from '%.*s' (reach the firmware through the "
                      "System Table passed to efi_main)\n",
                      int(f.name_len), f.name, int(f.link_lib_len), f.link_lib);
            return false;
        }
    }
    if (library) {
        cli_error("--target uefi builds UEFI applications only (no --dll or --svo)\n");
        return false;
    }
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count && f.name_len == 8 && std::memcmp(f.name, "efi_main", 8) == 0) return true;
    }
    cli_error("a UEFI application needs an entry point: fn efi_main(image: *u8, system_table: *u8) -> u64\n");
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
    const bool macos = g_target == TARGET_MACOS || g_target == TARGET_MACOS_ARM64;
    if (g_target != TARGET_LINUX && g_target != TARGET_LINUX_ARM64 && g_target != TARGET_WIN64 && g_target != TARGET_UEFI &&
        g_target != TARGET_ORVO && !macos) {
        std::fprintf(stderr, "vesk build: --target %s is not built yet\n", vesk_target_name(g_target));
        return 1;
    }
    const bool library = g_emit_dll || g_emit_svo;
    // Orvo libraries are .svo objects, whichever option asked for one.
    const bool svo = g_emit_svo || (g_emit_dll && g_target == TARGET_ORVO);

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
    std::vector<OutputPath> outputs{{"-o", output}};
    if (g_map || g_map_path) outputs.push_back({"--map", g_map_path ? g_map_path : stem_of(output) + ".map"});
    if (g_notices_path) outputs.push_back({"--notices", g_notices_path});
    if (library) outputs.push_back({"the interface file of -o", stem_of(output) + ".veskapi"});
    each_value(argc, argv, "--tac-linked", [&](const char *file) { outputs.push_back({"--tac-linked", file}); });
    each_value(argc, argv, "--tac-out", [&](const char *file) { outputs.push_back({"--tac-out", file}); });
    if (!outputs_spare_sources(outputs, m->module_stem_paths, m->module_stem_count)) return 1;
    if (!link_runtime(b.arena, m, in.include_paths, in.include_count, &b.linked, false, passes.second)) return 1;
    const bool windowed = g_target == TARGET_WIN64 && !library && root && vesk_module_windowed(root) == 1;
    if (windowed && !link_windowed(b.arena, m, in.include_paths, in.include_count, &b.linked)) return 1;
    // The notices follow the runtime's sources, which only linking finds, so that they too are spared.
    if (!outputs_spare_sources(outputs, b.linked.files.data(), u32(b.linked.files.size()))) return 1;
    if (g_notices_path && !write_notices(b.arena, root)) return 1;
    if ((g_target == TARGET_UEFI || g_target == TARGET_ORVO) && m->stack_size && !library) {
        const bool uefi = g_target == TARGET_UEFI;
        cli_error("@stack_size: a %s program runs on the stack its %s gives it, which the program can't size; build it "
                  "without @stack_size\n",
                  uefi ? "UEFI" : "Orvo", uefi ? "firmware" : "kernel");
        return 1;
    }
    tm_mark("link runtime", &mark);
    each_value(argc, argv, "--tac-linked", [&](const char *file) { build_tac_dump(file, m); });
    run_dce(m, library || m->library_name != nullptr);
    tm_mark("dce", &mark);
    if (g_target == TARGET_UEFI && !uefi_without_bridge(m)) return 1;
    if (!tac_check_string_build(m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (g_profile && !tac_add_profiling(m, g_profile_path, u32(std::strlen(g_profile_path)))) {
        cli_error("--profile needs a program with a main (a library or a program without the profile module can't be "
                  "profiled)\n");
        return 1;
    }
    if (g_target == TARGET_UEFI ? !uefi_ready(m, library)
                                : !vesk_check_platform_libraries(m, g_target, vesk_diag_render_fn, &g_diag_ctx))
        return 1;
    if (g_target == TARGET_WIN64 && !g_skip_link_check && !link_check_passes(m, path)) return 1;
    if (library && !vesk_check_library_exports(m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (g_map && svo) {
        cli_error("--map is for an executable or a --dll; an object's own symbol table names its functions\n");
        return 1;
    }
    m->want_symbol_map = g_map ? 1 : 0;
    each_value(argc, argv, "--tac-out", [&](const char *file) { build_tac_dump(file, m); });

    x64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
    x64_codegen_set_plan_mode(x64_plan_mode_from_env());
    aarch64_codegen_set_optimize(g_opt_O0 ? 0 : 1);
    x64_codegen_set_orvo_syscall(g_orvo_syscall_arg && std::strcmp(g_orvo_syscall_arg + 15, "syscall") == 0);
    u32 size = 0;
    const char *error = nullptr;
    bool emitted = false;
    if (g_emit_svo && g_target == TARGET_WIN64) {
        NativeImage *img = x64_codegen(b.arena, m, g_target, &error);
        if (img) std::free(img->code);
        cli_error("%s", img ? "--svo makes objects for Linux, macOS and Orvo; for win64 use --dll\n"
                            : error ? error : "codegen failed\n");
        return 1;
    }
    if (svo) {
        NativeImage *img = vesk_codegen(b.arena, m, g_target, &error);
        if (!img) {
            cli_error("%s", error ? error : "codegen failed\n");
            return 1;
        }
        EmitOutput obj = macos                     ? macho64_emit_obj(b.arena, img)
                         : g_target == TARGET_ORVO ? elf64_emit_svo(b.arena, img, export_table_name(output).c_str())
                                                   : elf64_emit_obj(b.arena, img);
        std::free(img->code);
        img->code = nullptr;
        b.bytes = obj.bytes;
        size = obj.size;
        error = obj.error;
        emitted = obj.bytes != nullptr;
    } else if (g_target == TARGET_WIN64) {
        WinResources res;
        if (!gather_resources(path, root, output, g_emit_dll, windowed, &res)) return 1;
        if (g_emit_dll) emitted = vesk_emit_library_with(b.arena, m, g_target, output, &res.res, &b.bytes, &size, &error);
        else emitted = vesk_emit_executable(b.arena, m, g_target, output, &res.res, &b.bytes, &size, &error);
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
        if (!replace_output(api_path.c_str(), m->library_api, m->library_api_len)) {
            cli_error("cannot open '%s' for writing\n", api_path.c_str());
            std::free(m->symbol_map);
            m->symbol_map = nullptr;
            return 1;
        }
    }
    if (m->symbol_map) {
        std::string map_path = g_map_path ? std::string(g_map_path) : stem_of(output) + ".map";
        bool ok = write_whole(map_path.c_str(), m->symbol_map, m->symbol_map_len);
        std::free(m->symbol_map);
        m->symbol_map = nullptr;
        if (!ok) return 1;
    }
    long ms = long(tm_ms() - start);
    std::printf("%s -> %s (%s, %u bytes, %ld ms)\n", path, output, vesk_target_name(g_target), size, ms);
    std::fflush(stdout);
    if (!svo) build_copy_libs(m, output, g_target);
    return 0;
}
