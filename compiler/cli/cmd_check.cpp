/*
 * Compiles root files one after another and turns what each compile reported into an "OK" line and
 * an exit code; a second path asks only whether a module is pure. A file first goes through
 * check_begin_file, which resets process-wide state, and then through check_file_then, which
 * loads, compiles, hands the tree to a caller and frees it. The two are tied by
 * g_diag_ctx.error_count: without the reset, errors of an earlier file would fail a later one.
 */
#include "cmd_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "cli.h"
#include "compile/purity.h"
#include "front/compile_target.h"
#include "front/platform.h"
#include "load.h"
#include "root_load.h"

namespace {

// Static storage, so the pointer handed to vesk_comptime_set_program stays valid after
// check_begin_file returns; the next file overwrites the bytes.
struct {
    char program[256];
    u32 len;
} g_check_program;

}  // namespace

void check_begin_file(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t len = std::strlen(base);
    const char *dot = std::strrchr(base, '.');
    // Takes off the last extension alone: "src/app.vesk" gives "app" and "a.b.vesk" gives "a.b". A
    // name that starts with its sole dot, such as ".vesk", stays whole rather than becoming empty.
    if (dot && dot != base) len = size_t(dot - base);
    if (len > sizeof g_check_program.program - 1) len = sizeof g_check_program.program - 1;
    std::memcpy(g_check_program.program, base, len);
    g_check_program.program[len] = 0;
    g_check_program.len = u32(len);
    vesk_comptime_set_program(g_check_program.program, u32(len));
    if (vesk_settings_count()) vesk_settings_arm();
    g_diag_ctx.error_count = 0;
}

bool check_file_then(const char *path, void (*inspect)(const AstModule *, void *), void *user) {
    char *text = nullptr;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    RootInput in;
    bool ok = root_input(path, true, true, &in, &text);
    // Whatever the compile answered, an error shown on the way fails the check.
    if (ok) ok = compile_for_vm(&in, &arena, &root) && !g_diag_ctx.error_count;
    // What shader emission hands on: the root's stage functions carry their descriptions.
    if (ok && g_shader_trees)
        for (const AstFn *f = root->functions; f; f = f->next)
            if (f->shader_tree) std::printf("%.*s\n", int(f->shader_tree_len), f->shader_tree);
    // Called after a failed compile as well, so inspect cannot take the call itself as a sign of
    // success.
    if (inspect) inspect(root, user);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return ok;
}

bool check_file(const char *path) { return check_file_then(path, nullptr, nullptr); }

int cmd_check(const char *const *files, int count) {
    int failed = 0;
    vesk_set_checking(1);
    for (int i = 0; i < count; i++) {
        check_begin_file(files[i]);
        if (check_file(files[i])) {
            if (count == 1) std::fputs("OK\n", stdout);
            else std::printf("%s: OK\n", files[i]);
            std::fflush(stdout);
        } else {
            failed++;
        }
    }
    return failed ? 1 : 0;
}

int cmd_check_purity(const char *const *files, int count) {
    int failed = 0;
    u32 n = 0;
    const char *const *paths = search_paths(&n);
    for (int i = 0; i < count; i++) {
        check_begin_file(files[i]);
        if (!vesk_is_file(files[i])) {
            cli_error("cannot read '%s'\n", files[i]);
            failed++;
            continue;
        }
        Arena *arena = vesk_arena_create(16ull << 20);
        if (!arena) {
            cli_error("%s\n", vesk_arena_oom_message());
            return 1;
        }
        const char *reason = nullptr;
        // A negative verdict prints no result line here and counts as a failure; using a
        // capability is an answer, so it leaves the exit code at 0.
        i32 verdict = vesk_module_purity(arena, files[i], paths, n, &reason, vesk_diag_render_fn, &g_diag_ctx);
        if (verdict >= 0 && count > 1) std::printf("%s: ", files[i]);
        if (verdict == 0) std::printf("capability: %s\n", reason ? reason : "");
        else if (verdict == 1) std::fputs("pure\n", stdout);
        else failed++;
        std::fflush(stdout);
        vesk_arena_destroy(arena);
    }
    return failed ? 1 : 0;
}
