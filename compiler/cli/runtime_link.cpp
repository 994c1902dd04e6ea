#include "runtime_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cli.h"
#include "compile/entry.h"
#include "compile/link.h"
#include "front/targets.h"
#include "load.h"
#include "root_load.h"
#include "tac/pass_builders.h"

namespace {

constexpr u32 kPathCap = 1200;

// The directory under "rt" of a target's runtime sources, or null.
const char *platform_dir(i32 target) {
    switch (target) {
    case TARGET_ORVO: return "orvo";
    case TARGET_WIN64: return "win64";
    case TARGET_LINUX:
    case TARGET_LINUX_ARM64: return "linux";
    case TARGET_MACOS:
    case TARGET_MACOS_ARM64: return "macos";
    default: return nullptr;
    }
}

bool opens(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void free_slot(char **slot) {
    std::free(*slot);
    *slot = nullptr;
}

// Notes the files a runtime library was compiled from: its root (path) and the modules it
// imports, which a library of one module does not list.
void keep_files(LinkedSources *out, const char *path, const TacModule *lib) {
    out->files.push_back(path);
    for (u32 k = 0; k < lib->module_stem_count; k++)
        if (lib->module_stem_paths[k] && *lib->module_stem_paths[k]) out->files.push_back(lib->module_stem_paths[k]);
}

}  // namespace

void linked_sources_free(LinkedSources *s) {
    for (char **slot : {&s->bridge, &s->support, &s->window, &s->audio, &s->gamepad, &s->windowed}) free_slot(slot);
    s->files.clear();
}

namespace {

// The first existing candidate for a runtime file under "rt" (sub is its directory there, or
// null for a file every platform shares) into out, as runtime_source_for says.
bool runtime_file(const char *sub, const char *file, char *out) {
    char rel[300];
    int r = sub ? std::snprintf(rel, sizeof rel, "%s/%s", sub, file) : std::snprintf(rel, sizeof rel, "%s", file);
    if (r <= 0 || u32(r) >= sizeof rel) return false;
    const char *home = vesk_home();
    if (home && *home) {
        int n = std::snprintf(out, kPathCap, "%s/rt/%s", home, rel);
        if (n > 0 && u32(n) < kPathCap && opens(out)) return true;
        char data[kPathCap];
        if (installed_data_of_home(home, data, sizeof data)) {
            n = std::snprintf(out, kPathCap, "%s/rt/%s", data, rel);
            if (n > 0 && u32(n) < kPathCap && opens(out)) return true;
        }
        n = std::snprintf(out, kPathCap, "%s/../../../runtime/rt/%s", home, rel);
        if (n > 0 && u32(n) < kPathCap && opens(out)) return true;
    }
    int n = std::snprintf(out, kPathCap, "runtime/rt/%s", rel);
    return n > 0 && u32(n) < kPathCap && opens(out);
}

// What generated code calls, which rt/support.vesk defines over the bridge's exports.
const char *const kSupportNames[] = {"rt_alloc", "rt_free", "rt_string_build", "rt_string_drop"};

// Whether the bridge defines every one of them itself.
bool defines_support(const TacModule *bridge) {
    for (const char *name : kSupportNames)
        if (tac_find_fn(bridge, name, u32(std::strlen(name)), true) == kTacNoIndex) return false;
    return true;
}

// Appends what generated code calls (rt/support.vesk: the allocator and the string functions
// over the bridge's exports), binding nothing: its imports of the bridge join the program's.
// What the bridge (when one is linked) defines itself is the bridge's: support's own function
// of that name keeps serving support alone, under a name of its own.
bool link_support(Arena *arena, TacModule *program, const char *const *paths, u32 count, const TacModule *bridge,
                  LinkedSources *out) {
    char found[kPathCap];
    if (!runtime_file(nullptr, "support.vesk", found)) {
        cli_error("cannot find the runtime source rt/support.vesk next to vesk (incomplete installation?)\n");
        return false;
    }
    const char *path = found;
    TacModule *support = compile_runtime_source(arena, &path, paths, count, &out->support);
    if (!support) return false;
    keep_files(out, path, support);
    for (u32 i = 0; bridge && i < support->fns_count; i++) {
        TacFn &f = support->fns[i];
        if (!f.block_count || tac_find_fn(bridge, f.name, f.name_len, true) == kTacNoIndex) continue;
        char *own = vesk_arena_new_array<char>(arena, u64(f.name_len) + 9);
        if (!own) {
            cli_error("out of memory\n");
            return false;
        }
        std::memcpy(own, f.name, f.name_len);
        std::memcpy(own + f.name_len, "$support", 9);
        f.name = own;
        f.name_len += 8;
    }
    return vesk_link_runtime_static(program, support, nullptr, path, vesk_diag_render_fn, &g_diag_ctx, true);
}

}  // namespace

bool runtime_source_for(i32 target, const char *file, char *out) {
    const char *dir = platform_dir(target);
    return dir && runtime_file(dir, file, out);
}

TacModule *compile_runtime_source(Arena *arena, const char **path, const char *const *paths, u32 count, char **slot) {
    u64 len = std::strlen(*path);
    char *copy = vesk_arena_new_array<char>(arena, len + 1);
    if (!copy) {
        cli_error("out of memory\n");
        return nullptr;
    }
    std::memcpy(copy, *path, len + 1);
    *path = copy;
    RootInput in;
    TacModule *m = nullptr;
    if (root_input(copy, false, false, &in, slot)) {
        AstModule *root = nullptr;
        in.include_paths = paths;
        in.include_count = count;
        m = compile_for_vm(&in, &arena, &root);
    }
    if (m && g_diag_ctx.error_count == 0) return m;
    cli_error("the runtime %s did not compile\n", copy);
    return nullptr;
}

namespace {

// --runtime shared: the program imports the bridge's exports from the library, which is built
// from the installed source, so what the source lacks the program would not find when it is
// loaded; a native program that allocates gets what its generated code calls over those
// imports.
bool link_shared(Arena *arena, TacModule *program, const char *const *paths, u32 count, LinkedSources *out,
                 bool imports, bool bridge) {
    if (g_target == TARGET_UEFI) {
        cli_error("--runtime shared: a UEFI application has no runtime library to import; the firmware's services come "
                  "through the System Table passed to efi_main\n");
        return false;
    }
    char found[kPathCap];
    if (imports && runtime_source_for(g_target, "veskrt100.vesk", found)) {
        const char *path = found;
        TacModule *rt = compile_runtime_source(arena, &path, paths, count, &out->bridge);
        if (rt) keep_files(out, path, rt);
        char why[240];
        std::snprintf(why, sizeof why,
                      "--runtime shared imports it from the veskrt100 library of %s, which is built from this source and "
                      "lacks it too: %s has no such export yet",
                      vesk_target_name(g_target), vesk_target_name(g_target));
        if (!rt || !vesk_runtime_defines_imports(program, rt, "veskrt100", path, vesk_diag_render_fn, &g_diag_ctx, why))
            return false;
    }
    return !bridge || link_support(arena, program, paths, count, nullptr, out);
}

}  // namespace

bool link_runtime(Arena *arena, TacModule *program, const char *const *paths, u32 count, LinkedSources *out, bool vm,
                  bool bridge) {
    *out = LinkedSources{};
    if (g_emit_svo || (g_emit_dll && g_target == TARGET_ORVO)) return true;
    // The virtual machine runs here and calls this host's libraries, whatever the target.
    const i32 target = vm ? kHostTarget : g_target;
    // A target without a runtime bridge (uefi) links none; the build says what that means.
    if (!platform_dir(target) && std::strcmp(g_runtime, "static") == 0) return true;
    bool imports = vm ? vesk_module_links_lib_beyond_vm(program, "veskrt100") : vesk_module_links_lib(program, "veskrt100");
    if (std::strcmp(g_runtime, "shared") == 0)
        return vm || !(imports || bridge) || link_shared(arena, program, paths, count, out, imports, bridge);
    if (imports || bridge) {
        char found[kPathCap];
        const char *path = g_runtime;
        if (std::strcmp(g_runtime, "static") != 0) {
            if (!opens(g_runtime)) {
                cli_error("--runtime: cannot read '%s' (static, shared or a runtime .vesk file)\n", g_runtime);
                return false;
            }
        } else if (runtime_source_for(target, "veskrt100.vesk", found)) {
            path = found;
        } else {
            cli_error("cannot find the runtime source rt/%s/veskrt100.vesk next to vesk (incomplete installation?); build "
                      "with --runtime shared, or --runtime <file.vesk>\n",
                      platform_dir(target));
            return false;
        }
        TacModule *rt = compile_runtime_source(arena, &path, paths, count, &out->bridge);
        if (!rt) return false;
        keep_files(out, path, rt);
        // A bridge that leaves what generated code calls to the support has it linked first, so
        // that the bridge binds the support's imports too.
        if (bridge && !defines_support(rt) && !link_support(arena, program, paths, count, rt, out))
            return false;
        // The installed source is what the target's library is built from: importing that
        // library instead would not give the program what the source lacks.
        char why[240];
        std::snprintf(why, sizeof why,
                      "the veskrt100 library of %s is built from this source and lacks it too: %s has no such export "
                      "yet",
                      vesk_target_name(g_target), vesk_target_name(g_target));
        bool installed = std::strcmp(g_runtime, "static") == 0;
        if (!vesk_link_runtime_static(program, rt, "veskrt100", path, vesk_diag_render_fn, &g_diag_ctx, !vm,
                                      installed ? why : nullptr))
            return false;
    }
    if (target != TARGET_ORVO) return true;
    // The orvo system libraries a program imports are linked from their sources as well.
    struct SystemLib {
        const char *file, *lib, *what;
        char **slot;
    };
    const SystemLib libs[] = {{"owm.vesk", "owm100", "window", &out->window},
                              {"audio.vesk", "audio100", "audio", &out->audio},
                              {"gamepad.vesk", "gamepad100", "gamepad", &out->gamepad}};
    for (const SystemLib &l : libs) {
        if (!vesk_module_links_lib(program, l.lib)) continue;
        char found[kPathCap];
        if (!runtime_source_for(target, l.file, found)) {
            cli_error("cannot find the %s library source rt/orvo/%s next to vesk (incomplete installation?); build with "
                      "--runtime shared to load /lib/%s.svo instead\n",
                      l.what, l.file, l.lib);
            return false;
        }
        const char *path = found;
        TacModule *lib = compile_runtime_source(arena, &path, paths, count, l.slot);
        if (lib) keep_files(out, path, lib);
        if (!lib || !vesk_link_runtime_static(program, lib, l.lib, path, vesk_diag_render_fn, &g_diag_ctx, !vm)) return false;
    }
    return true;
}

bool link_windowed(Arena *arena, TacModule *program, const char *const *paths, u32 count, LinkedSources *out) {
    char found[kPathCap];
    if (!runtime_source_for(TARGET_WIN64, "windowed.vesk", found)) {
        cli_error("cannot find rt/win64/windowed.vesk next to vesk (incomplete installation?); a @windowed program needs "
                  "it\n");
        return false;
    }
    const char *path = found;
    TacModule *rt = compile_runtime_source(arena, &path, paths, count, &out->windowed);
    if (rt) keep_files(out, path, rt);
    return rt && vesk_link_runtime_static(program, rt, "windowed", path, vesk_diag_render_fn, &g_diag_ctx, true);
}
