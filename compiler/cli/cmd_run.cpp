#include "cmd_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "cmd_check.h"
#include "front/platform.h"
#include "front/targets.h"
#include "hot_watch.h"
#include "load.h"
#include "root_load.h"
#include "runtime_link.h"
#include "tac/dce.h"
#include "vm/vm.h"

namespace {

constexpr u32 kProgramArgsMax = 255;

}  // namespace

TacModule *compile_for_run(const char *path, Arena **arena, char **text, bool keep_all, AstModule **root_out) {
    *arena = nullptr;
    *text = nullptr;
    if (root_out) *root_out = nullptr;
    check_begin_file(path);
    RootInput in;
    if (!root_input(path, true, false, &in, text)) return nullptr;
    AstModule *root = nullptr;
    TacModule *tac = compile_for_vm(&in, arena, &root);
    if (!tac || g_diag_ctx.error_count) return nullptr;
    if (root_out) *root_out = root;
    // The runtime's names and strings are arena copies: its text is not needed after the link.
    LinkedSources linked;
    bool linked_ok = link_runtime(*arena, tac, in.include_paths, in.include_count, &linked, true);
    linked_sources_free(&linked);
    if (!linked_ok) return nullptr;
    if (!keep_all) run_dce(tac, false);
    return tac;
}

void run_dce(TacModule *m, bool library) {
    if (g_no_dce) return;
    DceOptions dce{u8(library), g_dce_kill, g_dce_report ? stderr : nullptr};
    tac_dce(m, &dce);
}

void vm_set_lib_dirs(const char *root) {
    char dir[512];
    u64 n = std::strlen(root);
    if (n > sizeof dir - 1) n = sizeof dir - 1;
    std::memcpy(dir, root, n);
    dir[n] = 0;
    char *cut = nullptr;
    for (char *p = dir; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) vesk_vm_set_lib_dir(dir, u32(cut - dir));
    // The runtime libraries built for the host are where the machine looks last.
    char libs[1200];
    vesk_vm_set_home_dir(runtime_lib_dir(kHostTarget, libs, sizeof libs) ? libs : vesk_home());
}

int cmd_run(const char *file, const char *const *args, u32 arg_count) {
    Arena *arena = nullptr;
    char *text = nullptr;
    AstModule *root = nullptr;
    // Under hot reload the program is kept whole: a later build may call what this one does not.
    TacModule *m = compile_for_run(file, &arena, &text, g_hot, &root);
    if (!m) {
        cli_compilation_failed();
        forget_loaded_source();
        vesk_arena_destroy(arena);
        std::free(text);
        return 1;
    }
    HotWatch watch{};
    if (g_hot && hot_setup(&watch, file, root)) vesk_vm_set_hot(&watch.driver);
    vm_set_lib_dirs(file);
    const char *argv[kProgramArgsMax];
    u32 argc = 0;
    argv[argc++] = file;
    for (u32 i = 0; i < arg_count && argc < kProgramArgsMax; i++) argv[argc++] = args[i];
    vesk_vm_set_args(argv, argc);
    vesk_ignore_broken_pipe();
    std::fflush(stdout);
    vesk_vm_set_optimize(g_opt_O0 ? 0 : 1);
    vesk_vm_set_fuel(g_run_fuel);
    u8 workers_left = 0;
    i64 result = vesk_vm_run_left(m, &workers_left);
    vesk_vm_set_hot(nullptr);
    // Worker threads still running use the program: its arena and text stay for the process.
    if (workers_left) return int(result);
    forget_loaded_source();
    // The builds the VM took are part of the program it ran: they go with it.
    hot_finish(&watch);
    vesk_arena_destroy(arena);
    std::free(text);
    return int(result);
}
