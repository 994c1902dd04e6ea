/*
 * Runs one root tree after another against a registry whose imports are prepared once. Run
 * prepares the imports by way of first_run, or puts a new root into record 0 by way of later_run,
 * then prepares the root itself in either case. Callers ask fits before each run, since run
 * doesn't compare the root with the stored signature and stamps. Trees and records live in the
 * session's arena, while the signature, stamps, module sources and kept tables are freed
 * separately.
 */
#include "check_session.h"

#include <cstdlib>
#include <cstring>

#include "compile.h"
#include "comptime/host.h"
#include "diag_buffer.h"
#include "program_languages.h"
#include "purity.h"

namespace {

// Doubles the capacity until the bytes and 8 spare ones fit: with 250 used of 256, adding 10 needs
// 268 and grows to 512. On failure the old buffer stays valid and the caller still has to free it.
bool sig_append(char **buf, u64 *len, u64 *cap, const char *bytes, u64 n) {
    if (*len + n + 8 > *cap) {
        u64 want = *cap;
        while (want < *len + n + 8) want *= 2;
        void *grown = std::realloc(*buf, want);
        if (!grown) return false;
        *buf = static_cast<char *>(grown);
        *cap = want;
    }
    std::memcpy(*buf + *len, bytes, n);
    *len += n;
    return true;
}

void session_report(CheckSession *s, const char *message) { reg_report(&s->registry, SrcPos{}, message); }

// The imports were loaded and prepared: their stamps, records 1.. in record order.
void record_stamps(CheckSession *s) {
    const ModuleRegistry &reg = s->registry;
    u32 n = reg.count > 1 ? reg.count - 1 : 0;
    s->stamps = n ? static_cast<i64 *>(std::malloc(sizeof(i64) * n)) : nullptr;
    if (n && !s->stamps) {
        // The run itself goes on; only later fits calls answer false.
        s->stamps_lost = 1;
        return;
    }
    for (u32 k = 0; k < n; k++) s->stamps[k] = reg.modules[k + 1].path ? module_stamp(reg.modules[k + 1].path) : 0;
    s->stamp_count = n;
}

bool first_run(CheckSession *s, AstModule *root) {
    ModuleRegistry *reg = &s->registry;
    ModuleRecord &r = reg->modules[0];
    r.ast = root;
    r.parsed = 1;
    // Taken before resolving and before any compile-time code runs, which can add imports to a
    // tree: fits compares it with the signature of an equally untouched root.
    s->import_sig = session_imports_sig(root, &s->import_sig_len);
    if (!parse_and_resolve(reg, 0) || !localize_keys(reg)) {
        s->broken = 1;
        return false;
    }
    fill_program_languages(reg);
    for (u32 p = 0; p < reg->order_count; p++) vesk_module_is_pure(reg, reg->order[p], nullptr);
    // Stops short of the root, which is last in the order: with three modules, positions 0 and 1
    // are prepared here and 2 by vesk_check_session_run.
    for (u32 p = 0; p + 1 < reg->order_count; p++) {
        if (!prepare_module(reg, p) || reg->stub_failed) {
            s->broken = 1;
            return false;
        }
    }
    record_stamps(s);
    s->prepared = 1;
    return true;
}

bool later_run(CheckSession *s, AstModule *root) {
    ModuleRegistry *reg = &s->registry;
    // Takes the previous root off the end of the order, so that the imports keep their positions
    // and the new root can come last again.
    reg->order_count--;
    ModuleRecord &r = reg->modules[0];
    const char *path = r.path;
    u32 path_len = r.path_len;
    r = ModuleRecord{};
    r.path = path;
    r.path_len = path_len;
    r.import_name = "main";
    r.import_name_len = 4;
    r.ast = root;
    r.parsed = 1;
    // The imports' stubs were made at the first run; a root's failure is its run's alone.
    reg->stub_failed = 0;
    if (!parse_and_resolve(reg, 0)) {
        s->broken = 1;
        return false;
    }
    // Unlike a failed load, this leaves the session usable for the next root.
    if (!localize_keys(reg)) return false;
    vesk_module_is_pure(reg, 0, nullptr);
    return true;
}

}  // namespace

// A root without imports gives a non-null buffer of length 0, which keeps it apart from failure.
// An optional import of path "a/b" with local name "b" adds "a/b", a line feed and "b?", 6 bytes.
char *session_imports_sig(const AstModule *root, u64 *out_len) {
    *out_len = 0;
    u64 len = 0, cap = 256;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (!buf) return nullptr;
    for (const AstImport *imp = root ? root->imports : nullptr; imp; imp = imp->next) {
        bool ok = !imp->host && sig_append(&buf, &len, &cap, imp->path, imp->path_len) &&
                  sig_append(&buf, &len, &cap, "\n", 1) && sig_append(&buf, &len, &cap, imp->local, imp->local_len) &&
                  sig_append(&buf, &len, &cap, imp->optional ? "?" : "\n", 1);
        if (!ok) {
            std::free(buf);
            return nullptr;
        }
    }
    *out_len = len;
    return buf;
}

CheckSession *vesk_check_session_create(const char *root_path, const char *const *include_paths, u32 include_count) {
    Arena *arena = vesk_arena_create(kCheckSessionArenaSize);
    if (!arena) return nullptr;
    auto *s = vesk_arena_new<CheckSession>(arena);
    const char *path = root_path ? arena_text(arena, root_path, std::strlen(root_path)) : nullptr;
    const char **paths = vesk_arena_new_array<const char *>(arena, u64(include_count) + 1);
    if (!s || !path || !paths) {
        vesk_arena_destroy(arena);
        return nullptr;
    }
    s->arena = arena;
    for (u32 i = 0; i < include_count; i++) {
        paths[i] = include_paths[i] ? arena_text(arena, include_paths[i], std::strlen(include_paths[i])) : nullptr;
        if (include_paths[i] && !paths[i]) {
            vesk_arena_destroy(arena);
            return nullptr;
        }
    }
    s->include_paths = paths;
    s->include_count = include_count;
    vesk_registry_init(&s->registry, arena, nullptr, path, paths, include_count, nullptr, nullptr);
    // Set after the init, which zeroes the whole registry.
    s->registry.keep_going = 1;
    return s;
}

void vesk_check_session_destroy(CheckSession *s) {
    if (!s) return;
    // The module array is null when the registry's init failed. The arena goes last, because the
    // session itself lies in it.
    for (u32 k = 0; s->registry.modules && k < s->registry.count; k++) std::free(s->registry.modules[k].source);
    std::free(s->import_sig);
    std::free(s->stamps);
    vesk_comptime_tables_free(s->kept_tables);
    vesk_arena_destroy(s->arena);
}

Arena *vesk_check_session_arena(CheckSession *s) { return s->arena; }

bool vesk_check_session_fits(CheckSession *s, AstModule *root) {
    if (s->broken) return false;
    if (!s->prepared) return true;
    if (!s->import_sig || s->stamps_lost) return false;
    u64 len = 0;
    char *sig = session_imports_sig(root, &len);
    // Lengths are compared first, so memcmp stays within both buffers.
    bool same = sig && len == s->import_sig_len && std::memcmp(sig, s->import_sig, len) == 0;
    std::free(sig);
    if (!same) return false;
    for (u32 k = 0; k < s->stamp_count; k++) {
        const char *path = s->registry.modules[k + 1].path;
        if (path && module_stamp(path) != s->stamps[k]) return false;
    }
    return true;
}

bool vesk_check_session_run(CheckSession *s, AstModule *root, DiagFn diag, void *user) {
    if (s->broken) return false;
    ModuleRegistry *reg = &s->registry;
    reg->diag = diag;
    reg->diag_user = user;
    reg->sink = vesk_diag_sink(diag, user);
    if (!reg->modules || !reg->order) {
        session_report(s, vesk_arena_oom_message());
        s->broken = 1;
        return false;
    }
    ComptimeHost host;
    // The host lies on this stack frame, so from here on failures go through ok instead of
    // returning early: remove_host must be reached.
    HostInstall pushed = install_host(reg, &host);
    vesk_comptime_tables_put(s->kept_tables);
    // The tables are handed over for the run and taken back below; clearing the field keeps a
    // single owner.
    s->kept_tables = nullptr;
    bool ok = pushed != HOST_FAILED;
    if (!ok) session_report(s, "out of memory");
    if (ok) ok = s->prepared ? later_run(s, root) : first_run(s, root);
    if (ok) ok = prepare_module(reg, reg->order_count - 1) && !reg->stub_failed;
    // An exhausted arena may have left the kept modules incomplete, so the session ends here even
    // if every step succeeded.
    if (vesk_arena_out_of_memory(s->arena)) {
        session_report(s, vesk_arena_oom_message());
        s->broken = 1;
        ok = false;
    }
    s->kept_tables = vesk_comptime_tables_take();
    remove_host(pushed);
    reg->diag = nullptr;
    reg->diag_user = nullptr;
    reg->sink = nullptr;
    return ok;
}
