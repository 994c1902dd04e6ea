#include "cmd_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "check/typecheck.h"
#include "cli.h"
#include "comptime/settings.h"
#include "comptime/work.h"
#include "compile/compile.h"
#include "compile/purity.h"
#include "comptime/comptime.h"
#include "front/fold.h"
#include "front/parser.h"
#include "front/platform.h"
#include "load.h"
#include "lower/driver.h"
#include "tac/purity.h"
#include "root_load.h"

namespace {

struct {
    char program[256];
    u32 len;
} g_check_program;

const AstImport *first_import(const AstModule *m) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (!i->optional) return i;
    return nullptr;
}

}  // namespace

bool check_single_module(Arena *arena, AstModule *m, DiagFn diag, void *user) {
    if (vesk_settings_count()) {
        AstModule *modules[1] = {m};
        const char *names[1] = {g_check_program.program};
        u32 lens[1] = {g_check_program.len};
        if (!vesk_settings_apply(arena, modules, names, lens, 1, diag, user)) return false;
    }
    if (vesk_comptime_exec(arena, m, diag, user) != 0) return false;
    if (vesk_typecheck(arena, m, diag, user) != 1) return false;
    return vesk_typecheck_comptime(arena, m, diag, user);
}

namespace {

// A root with imports: the whole program is loaded and every module checked in order.
bool check_program(Arena *arena, AstModule *root) {
    u32 n = 0;
    const char *const *paths = search_paths(&n);
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, root, root->path, paths, n, vesk_diag_render_fn, &g_diag_ctx)) {
        cli_error("%s\n", vesk_arena_oom_message());
        return false;
    }
    if (!compile_load_and_prepare(&reg) || g_diag_ctx.error_count) return false;
    // What shader emission hands on: the root's stage functions carry their descriptions.
    if (g_shader_trees)
        for (const AstFn *f = root->functions; f; f = f->next)
            if (f->shader_tree) std::printf("%.*s\n", int(f->shader_tree_len), f->shader_tree);
    return true;
}

// A checked module without imports is also lowered: a check that passes means it lowers, and
// its operator methods are proven pure on the lowered code.
bool lower_single_module(Arena *arena, AstModule *m) {
    TacModule *tac = vesk_lower(arena, m, vesk_diag_render_fn, &g_diag_ctx);
    if (!tac || g_diag_ctx.error_count) return false;
    return tac_check_operator_purity(tac, vesk_diag_render_fn, &g_diag_ctx) && !g_diag_ctx.error_count;
}

}  // namespace

void check_begin_file(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t len = std::strlen(base);
    const char *dot = std::strrchr(base, '.');
    if (dot && dot != base) len = size_t(dot - base);
    if (len > sizeof g_check_program.program - 1) len = sizeof g_check_program.program - 1;
    std::memcpy(g_check_program.program, base, len);
    g_check_program.program[len] = 0;
    g_check_program.len = u32(len);
    vesk_comptime_set_program(g_check_program.program, u32(len));
    if (vesk_settings_count()) vesk_settings_arm();
    g_diag_ctx.error_count = 0;
}

bool check_loaded_module(Arena *arena, AstModule *m) {
    bool ok = m != nullptr;
    if (ok) {
        if (first_import(m)) {
            ok = check_program(arena, m);
        } else {
            ok = check_single_module(arena, m, vesk_diag_render_fn, &g_diag_ctx);
        }
    }
    // Whatever a phase answered, an error shown on the way fails the check.
    return ok && !g_diag_ctx.error_count;
}

bool check_file_then(const char *path, void (*inspect)(const AstModule *, void *), void *user) {
    Arena *arena = vesk_arena_create(16ull << 20);
    if (!arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        return false;
    }
    char *text = nullptr;
    AstModule *m = load_and_parse_root(path, &arena, &text, true, true);
    bool ok = check_loaded_module(arena, m);
    if (ok && !first_import(m)) ok = lower_single_module(arena, m);
    if (inspect) inspect(m, user);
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
