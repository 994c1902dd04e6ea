#include "root_load.h"

#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/targets.h"
#include "load.h"

namespace {

// The syscalls of orvo and linux: the number and one to six arguments.
const char kSyscallDecls[] =
    "extern fn __syscall1(nr: i64, a1: i64) -> i64;\n"
    "extern fn __syscall2(nr: i64, a1: i64, a2: i64) -> i64;\n"
    "extern fn __syscall3(nr: i64, a1: i64, a2: i64, a3: i64) -> i64;\n"
    "extern fn __syscall4(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64) -> i64;\n"
    "extern fn __syscall5(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64, a5: i64) -> i64;\n"
    "extern fn __syscall6(nr: i64, a1: i64, a2: i64, a3: i64, a4: i64, a5: i64, a6: i64) -> i64;\n";

const char kWin64Decls[] =
    "@link(\"kernel32.dll\");\n"
    "extern fn GetStdHandle(nStdHandle: i32) -> i64;\n"
    "extern fn WriteFile(handle: i64, buf: *const u8, len: u32, written: *u32, overlapped: *u8) -> i32;\n"
    "extern fn ExitProcess(code: u32);\n"
    "extern fn GetProcessHeap() -> i64;\n"
    "extern fn HeapAlloc(heap: i64, flags: u32, bytes: u64) -> *u8;\n"
    "extern fn HeapFree(heap: i64, flags: u32, ptr: *u8) -> i32;\n";

// Diagnostics held while the loader has not decided which parse it keeps.
struct HeldDiag {
    i32 severity;
    SrcPos pos;
    char *message;
    char *hint;
    const char *path;  // the arena's, released before the arena goes
};

struct {
    bool holding;
    bool released;
    HeldDiag *items;
    u32 count;
    u32 cap;
} g_parse_hold;

char *heap_copy(const char *s) {
    if (!s) return nullptr;
    u64 n = std::strlen(s) + 1;
    char *out = static_cast<char *>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

// Keeps a copy; when the heap refuses, the diagnostic is dropped.
void hold(const Diag *d) {
    if (g_parse_hold.count == g_parse_hold.cap) {
        u32 cap = g_parse_hold.cap ? g_parse_hold.cap * 2 : 16;
        void *grown = std::realloc(g_parse_hold.items, sizeof(HeldDiag) * cap);
        if (!grown) return;
        g_parse_hold.items = static_cast<HeldDiag *>(grown);
        g_parse_hold.cap = cap;
    }
    char *message = heap_copy(d->message);
    if (!message) return;
    g_parse_hold.items[g_parse_hold.count++] = HeldDiag{d->severity, d->pos, message, heap_copy(d->hint), d->path};
}

void forget_held() {
    for (u32 i = 0; i < g_parse_hold.count; i++) {
        std::free(g_parse_hold.items[i].message);
        std::free(g_parse_hold.items[i].hint);
    }
    std::free(g_parse_hold.items);
    g_parse_hold.items = nullptr;
    g_parse_hold.count = g_parse_hold.cap = 0;
}

void release_held() {
    for (u32 i = 0; i < g_parse_hold.count; i++) {
        const HeldDiag &h = g_parse_hold.items[i];
        Diag d{h.severity, h.pos, h.message, h.hint, h.path};
        vesk_diag_render_fn(&d, &g_diag_ctx);
    }
    forget_held();
}

const char *platform_decls(const char *text) {
    if (std::strstr(text, "extern fn __syscall")) return nullptr;
    if (g_target == TARGET_ORVO || g_target == TARGET_LINUX) return kSyscallDecls;
    if (g_target == TARGET_WIN64) return kWin64Decls;
    return nullptr;
}

}  // namespace

void parse_diag(const Diag *d, void *user) {
    if (g_parse_hold.holding && !g_parse_hold.released) {
        if (d->severity != DIAG_ERROR) {
            hold(d);
            return;
        }
        g_parse_hold.released = true;
        release_held();
    }
    vesk_diag_render_fn(d, user);
}

AstModule *load_and_parse_ex(const char *path, Arena *arena, char **out_text, bool platform, bool tests) {
    u64 len = 0;
    char *text = read_file(path, &len);
    *out_text = text;
    if (!text) {
        cli_error("cannot read '%s'\n", path);
        return nullptr;
    }
    const char *decls = platform ? platform_decls(text) : nullptr;
    show_loaded_source(arena, path, text, len);
    SourceText source{path, text, len};
    ReadOptions options{};
    options.tests = tests;
    options.prelude = decls;
    options.prelude_len = decls ? std::strlen(decls) : 0;
    return vesk_read_module(arena, &source, &options, parse_diag, &g_diag_ctx);
}

AstModule *load_and_parse_root(const char *path, Arena **arena, char **text, bool platform, bool tests, bool warnings) {
    // A read whose warnings were shown before holds them all and drops them (an error still
    // shows them first).
    auto read = [&](bool with_platform) {
        if (warnings) return load_and_parse_ex(path, *arena, text, with_platform, tests);
        g_parse_hold.holding = true;
        g_parse_hold.released = false;
        AstModule *m = load_and_parse_ex(path, *arena, text, with_platform, tests);
        g_parse_hold.holding = false;
        forget_held();
        return m;
    };
    if (!platform) return read(false);
    g_parse_hold.holding = true;
    g_parse_hold.released = false;
    AstModule *m = load_and_parse_ex(path, *arena, text, true, tests);
    g_parse_hold.holding = false;
    if (!m || !vesk_ast_has_source_imports(m)) {
        if (warnings) release_held();
        else forget_held();
        return m;
    }
    // A program of several modules gets the platform's declarations from its runtime: read
    // the file again without them.
    forget_held();
    forget_loaded_source();
    vesk_arena_destroy(*arena);
    std::free(*text);
    *text = nullptr;
    *arena = vesk_arena_create(16ull << 20);
    if (!*arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        return nullptr;
    }
    return read(false);
}
