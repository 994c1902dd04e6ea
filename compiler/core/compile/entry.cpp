#include "compile/entry.h"

#include <cstring>

#include "compile/compile.h"
#include "check/settings.h"
#include "compile/diag_buffer.h"
#include "compile/localization.h"
#include "comptime/settings.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/srcmgr.h"
#include "front/targets.h"
#include "tac/program_passes.h"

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

// The declarations the target gives a single-file program, or null: none for a text that
// declares a syscall itself (a comment saying so counts), none for the other targets.
const char *platform_decls(i32 target, const char *text) {
    if (std::strstr(text, "extern fn __syscall")) return nullptr;
    if (target == TARGET_ORVO || target == TARGET_LINUX) return kSyscallDecls;
    if (target == TARGET_WIN64) return kWin64Decls;
    return nullptr;
}

void report_oom(const RootInput *in) {
    Diag d{};
    d.severity = DIAG_ERROR;
    d.message = vesk_arena_oom_message();
    if (in->diag) in->diag(&d, in->user);
}

// The standard renderer shows the lines of the files its source manager holds.
DiagSink *sink_of(const RootInput *in) {
    return vesk_diag_sink(in->diag, in->user);
}

void show_root(Arena *arena, const RootInput *in) {
    DiagSink *sink = sink_of(in);
    if (!sink) return;
    SrcMgr *sm = vesk_srcmgr_create(arena);
    u32 index = sm ? vesk_srcmgr_add(sm, in->path, in->text, in->len) : u32(-1);
    if (index == u32(-1)) return;
    sink->srcmgr = sm;
    sink->fallback_file = i32(index);
}

void forget_root(const RootInput *in) {
    if (DiagSink *sink = sink_of(in)) {
        sink->srcmgr = nullptr;
        sink->fallback_file = -1;
    }
}

// One read of the root: its reports counted on their way to the input's DiagFn (a reader may
// answer a module after reporting an error), warnings held while the loader has not decided.
struct Road {
    const RootInput *in;
    u32 errors;
    DiagBuffer held;
    u8 holding;
};

void road_diag(const Diag *d, void *user) {
    auto *r = static_cast<Road *>(user);
    if (d->severity == DIAG_ERROR) r->errors++;
    if (r->in->diag) r->in->diag(d, r->in->user);
}

// Warnings wait for the loader's decision; the first error shows them, in order, ahead of it.
void hold_diag(const Diag *d, void *user) {
    auto *r = static_cast<Road *>(user);
    if (r->holding) {
        if (d->severity != DIAG_ERROR) {
            diag_buffer_fn(d, &r->held);
            return;
        }
        r->holding = 0;
        diag_buffer_flush(&r->held, road_diag, r);
    }
    road_diag(d, r);
}

// The root read once; with left_out, a root of code alone that imports a source module is
// read without decls, and *left_out says so.
AstModule *read_once(Arena *arena, Road *r, const char *decls, u8 *left_out) {
    const RootInput *in = r->in;
    show_root(arena, in);
    SourceText source{in->path, in->text, in->len};
    ReadOptions options{};
    options.tests = in->tests;
    options.prelude = decls;
    options.prelude_len = decls ? std::strlen(decls) : 0;
    options.prelude_unless_imports = left_out;
    AstModule *m = vesk_read_module(arena, &source, &options, hold_diag, r);
    if (m && !vesk_localize_module(arena, m, hold_diag, r)) return nullptr;
    return m;
}

// The read of vesk_read_root; a second read replaces the arena only when `replace` is set.
AstModule *read_root(Arena **arena, Road *r, bool replace) {
    const RootInput *in = r->in;
    const char *decls = in->platform ? platform_decls(in->target, in->text) : nullptr;
    if (!decls) return read_once(*arena, r, nullptr, nullptr);
    r->holding = 1;
    u8 left_out = 0;
    AstModule *m = read_once(*arena, r, decls, &left_out);
    r->holding = 0;
    if (!m || left_out || !vesk_ast_has_source_imports(m)) {
        diag_buffer_flush(&r->held, road_diag, r);
        return m;
    }
    // A program of several modules gets the platform's declarations from its runtime: a root
    // of code alone was read without them at once; any other text is read again without them,
    // and only that read's warnings are shown.
    diag_buffer_flush(&r->held, nullptr, nullptr);
    if (replace) {
        forget_root(in);
        vesk_arena_destroy(*arena);
        *arena = vesk_arena_create(kRootArenaSize);
        if (!*arena) {
            report_oom(in);
            return nullptr;
        }
    }
    return read_once(*arena, r, nullptr, nullptr);
}

}  // namespace

AstModule *vesk_read_root(Arena **arena, const RootInput *in) {
    Road road{in, 0, {}, 0};
    return read_root(arena, &road, true);
}

TacModule *compile_for_vm(const RootInput *in, Arena **arena, AstModule **root) {
    *root = nullptr;
    bool made = *arena == nullptr;
    if (made && !(*arena = vesk_arena_create(kRootArenaSize))) {
        report_oom(in);
        return nullptr;
    }
    Road road{in, 0, {}, 0};
    AstModule *m = read_root(arena, &road, made);
    *root = m;
    if (!m) return nullptr;
    if (in->root_read) in->root_read(in->root_read_user, m);
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, *arena, m, in->path, in->include_paths, in->include_count, in->diag, in->user)) {
        report_oom(in);
        return nullptr;
    }
    reg.substitutes = in->subs;
    reg.substitute_count = in->sub_count;
    reg.keep_going = in->keep_going;
    TacModule *tac = compile_registry(&reg);
    return road.errors ? nullptr : tac;
}

TacModule *compile_for_build(const RootInput *in, Arena **arena, AstModule **root, BuildPasses *passes) {
    passes->second = passes->t0_alloc = 0;
    bool made = *arena == nullptr;
    RootInput first = *in;
    DiagBuffer held{};
    held.sink = sink_of(in);
    first.diag = diag_buffer_fn;
    first.user = &held;
    OutBuffer out{};
    void *out_user = nullptr;
    CtOutputFn out_fn = vesk_comptime_output(&out_user);
    vesk_comptime_set_output(out_buffer_fn, &out);
    TacModule *m = compile_for_vm(&first, arena, root);
    vesk_comptime_set_output(out_fn, out_user);
    if (passes->first_done) passes->first_done(passes->first_done_user);
    if (held.errors) m = nullptr;
    bool allocates = m && tac_needs_runtime_alloc(m);
    if (!allocates || (*root)->profile == PROFILE_T0) {
        out_buffer_flush(&out, true);
        diag_buffer_flush(&held, in->diag, in->user);
        if (allocates) {
            passes->t0_alloc = 1;
            return nullptr;
        }
        return m;
    }
    out_buffer_flush(&out, false);
    diag_buffer_flush(&held, nullptr, nullptr);
    if (made) {
        forget_root(in);
        vesk_arena_destroy(*arena);
        *arena = nullptr;
    }
    if (vesk_settings_count()) vesk_settings_arm();
    passes->second = 1;
    return compile_for_vm(in, arena, root);
}
