/*
 * Works out where the compiler is installed and which directories modules are searched in, and
 * reads source files for the commands. The lookups build on each other, from executable path to
 * home to standard library to search list, and each keeps its result in static storage for the
 * rest of the run. Extra directories must therefore be added before the search list is first
 * requested. The last two functions attach a loaded file to the shared diagnostic context and
 * detach it again.
 */
#include "load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "front/paths.h"
#include "front/platform.h"
#include "front/srcmgr.h"

// Separate done and ok flags let a failed lookup be remembered as well, so it is not repeated.
static struct {
    char path[1024];
    bool done;
    bool ok;
} self_exe;

static struct {
    char home[1024];
    bool done;
} home_dir;

static struct {
    char dir[1100];
    bool done;
    bool ok;
} stdlib_dir;

const char **g_extra_paths = nullptr;
u32 g_extra_path_count = 0;
static u32 g_extra_path_cap = 0;

const char *self_exe_path() {
    if (!self_exe.done) {
        self_exe.done = true;
        self_exe.ok = vesk_exe_path(self_exe.path, sizeof self_exe.path);
    }
    return self_exe.ok ? self_exe.path : nullptr;
}

const char *vesk_home() {
    if (home_dir.done) return home_dir.home;
    home_dir.done = true;
    const char *exe = self_exe_path();
    // A failed lookup empties the buffer, so callers see "" and not a partial path.
    if (exe && !home_of_exe(exe, home_dir.home, sizeof home_dir.home)) home_dir.home[0] = 0;
    return home_dir.home;
}

const char *home_stdlib() {
    const char *home = vesk_home();
    if (!*home) return nullptr;
    if (!stdlib_dir.done) {
        stdlib_dir.done = true;
        stdlib_dir.ok = stdlib_of_home(home, stdlib_dir.dir, sizeof stdlib_dir.dir);
    }
    return stdlib_dir.ok ? stdlib_dir.dir : nullptr;
}

// Keeps the pointer and not a copy, so the string must live as long as the list is used. Capacity
// goes 16, 32, 64, and running out of memory ends the program.
void add_extra_path(const char *dir) {
    for (u32 i = 0; i < g_extra_path_count; i++)
        if (vesk_path_same(g_extra_paths[i], dir)) return;
    if (g_extra_path_count == g_extra_path_cap) {
        u32 cap = g_extra_path_cap ? g_extra_path_cap * 2 : 16;
        void *grown = std::realloc(g_extra_paths, cap * sizeof(const char *));
        if (!grown) {
            std::fputs("out of memory\n", stderr);
            std::exit(1);
        }
        g_extra_paths = static_cast<const char **>(grown);
        g_extra_path_cap = cap;
    }
    g_extra_paths[g_extra_path_count++] = dir;
}

const char *const *search_paths(u32 *out_count) {
    static const char **paths;
    static u32 n;
    static bool built;
    if (!built) {
        built = true;
        // The two extra slots are for "stdlib" and the installed library, so the additions below
        // need no bounds check.
        paths = static_cast<const char **>(std::malloc((g_extra_path_count + 2) * sizeof(const char *)));
        if (!paths) {
            std::fputs("out of memory\n", stderr);
            std::exit(1);
        }
        auto add = [](const char *dir) {
            for (u32 i = 0; i < n; i++)
                if (vesk_path_same(paths[i], dir)) return;
            paths[n++] = dir;
        };
        for (u32 i = 0; i < g_extra_path_count; i++) add(g_extra_paths[i]);
        // This is a relative path, so it depends on the working directory. It comes before the
        // installed library.
        add("stdlib");
        if (const char *installed = home_stdlib()) add(installed);
    }
    *out_count = n;
    return paths;
}

char *read_file(const char *path, u64 *out_len, VeskFileRead *why) {
    char *text = nullptr;
    u64 len = 0;
    VeskFileRead r = vesk_read_source(path, &text, &len);
    // The reason and the length are stored on failure too, so a caller can report why the result
    // is null.
    if (why) *why = r;
    if (out_len) *out_len = len;
    return text;
}

void cli_read_failed(const char *path, VeskFileRead why) {
    char message[1200];
    if (vesk_read_problem(why, path, message, sizeof message)) cli_error("%s\n", message);
    else cli_error("cannot read '%s'\n", path);
}

void show_loaded_source(Arena *arena, const char *path, const char *text, u64 len) {
    SrcMgr *sm = vesk_srcmgr_create(arena);
    u32 index = sm ? vesk_srcmgr_add(sm, path, text, len) : u32(-1);
    // On failure the diagnostic context stays as it was; only the source lines are lost.
    if (index == u32(-1)) return;
    g_diag_ctx.srcmgr = sm;
    g_diag_ctx.fallback_file = i32(index);
}

void forget_loaded_source() {
    g_diag_ctx.srcmgr = nullptr;
    g_diag_ctx.fallback_file = -1;
}
