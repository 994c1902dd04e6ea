// Instances and loading: a script compiled under its name against the context's sandbox (or
// taken from the context's cache when an instance compiled the same text under the same name
// and nothing it read has changed), the imports it may have, where their text comes from, and
// the diagnostics of the load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "comptime/settings.h"
#include "compile/compile.h"
#include "compile/host_programs.h"
#include "embed/live.h"
#include "embed/program_check.h"
#include "front/platform.h"
#include "front/profile_check.h"
#include "front/read_file.h"
#include "front/regions.h"
#include "front/src_paths.h"

namespace {

constexpr u64 kCompileArena = 1ull << 20;
// What a load's compile may hold: the context's memory limit, at least this much.
constexpr u64 kCompileMemoryLeast = 64ull << 20;
// Used when the context sets no positive memory limit. A limit of 10 MiB is raised to the 64 MiB
// above, while one of 100 MiB stands as it is.
constexpr u64 kCompileMemoryDefault = 256ull << 20;

// The resolve ids of the embedding's modules.
enum EvModuleId : u32 {
    EV_SCRIPT = 0,    // the root, texts from the reader, files of the search directories
    EV_HOST = 1,      // host and host-types modules, "host:__serial"
    EV_STANDARD = 2,  // standard library modules
};

// Frees the texts but keeps the array and its capacity for the next load; ev_instance_free_diags
// gives the array back too.
void diags_free(VmInstance *in) {
    for (u32 i = 0; i < in->diag_count; i++) {
        ev_text_free(&in->diags[i].message);
        ev_text_free(&in->diags[i].file);
    }
    in->diag_count = 0;
}

// Keeps a text for the compile (and the program made of it); null when memory failed.
const char *keep(VmInstance *in, EvText t) {
    // The text belongs to keep from the call on, even when it fails, so no caller frees it
    // afterwards. The pointer returned stays good when the array moves, since the array holds only
    // the records and not the characters.
    if (!ev_grow(reinterpret_cast<void **>(&in->kept), &in->kept_cap, in->kept_count + 1, 8, sizeof(EvText))) {
        ev_text_free(&t);
        return nullptr;
    }
    in->kept[in->kept_count++] = t;
    return t.text;
}

const char *keep_copy(VmInstance *in, const char *text, u64 len) {
    EvText t;
    if (!ev_text_copy(&t, text, i64(len))) return nullptr;
    return keep(in, t);
}

// A hash of 0 with file false records that the reader had no such module, so that stale notices
// when it has one later. The array grows before the name is copied, so a failure leaves nothing to
// free.
bool add_dependency(VmInstance *in, const char *name, u64 len, u64 hash, bool file) {
    EvDependency d{};
    if (!ev_grow(reinterpret_cast<void **>(&in->deps), &in->dep_cap, in->dep_count + 1, 8, sizeof(EvDependency)) ||
        !ev_text_copy(&d.name, name, i64(len)))
        return false;
    d.hash = hash;
    d.file = file;
    in->deps[in->dep_count++] = d;
    return true;
}

// Only the pointer is stored, so the name must already be kept or lie in the compile arena. A
// search of -1 marks the root or a reader's text, for which embed_dir finds no directory.
bool add_script(VmInstance *in, const char *name, i32 search) {
    if (!ev_grow(reinterpret_cast<void **>(&in->scripts), &in->script_cap, in->script_count + 1, 8, sizeof(EvScriptFile)))
        return false;
    in->scripts[in->script_count++] = EvScriptFile{name, search};
    return true;
}

// Undoes a load that failed and leaves the fields empty for the next one. The script list goes
// too, as its names point into the kept texts and the arena. The diagnostics stay, for they are
// the answer the host reads.
void drop_load(VmInstance *in) {
    for (u32 i = 0; i < in->kept_count; i++) ev_text_free(&in->kept[i]);
    std::free(in->kept);
    in->kept = nullptr;
    in->kept_count = in->kept_cap = 0;
    for (u32 i = 0; i < in->dep_count; i++) ev_text_free(&in->deps[i].name);
    std::free(in->deps);
    in->deps = nullptr;
    in->dep_count = in->dep_cap = 0;
    std::free(in->scripts);
    in->scripts = nullptr;
    in->script_count = in->script_cap = 0;
    vesk_arena_destroy(in->compile_arena);
    in->compile_arena = nullptr;
}


// The diagnostics of the compile, warnings and errors, at the stage the load is at.
void on_diag(const Diag *d, void *user) {
    auto *in = static_cast<VmInstance *>(user);
    if (d->severity == DIAG_NOTE) return;
    ev_diag_add(in, in->stage, d->severity != DIAG_ERROR, d->pos.line, d->pos.col, d->message, d->path);
}

// Refuses an import: the module message at the import, and the compile cancelled.
void refuse(VmInstance *in, const AstImport *imp, ResolveAnswer *a) {
    // A host import is named by its local name, any other by its path. The name is cut to 400
    // bytes so that the whole sentence fits the buffer.
    char message[600];
    const char *what = imp->host ? imp->local : imp->path;
    u32 len = imp->host ? imp->local_len : imp->path_len;
    std::snprintf(message, sizeof message, "module \"%.*s\" is not available in this context", int(len > 400 ? 400 : len),
                  what ? what : "");
    ev_diag_add(in, 4, false, imp->pos.line, imp->pos.col, message, vesk_arena_pos_path(in->compile_arena, imp->pos));
    a->kind = RESOLVE_CANCEL;
}

bool named(const char *s, u32 len, const char *text) {
    u32 n = u32(std::strlen(text));
    return s && len == n && std::memcmp(s, text, n) == 0;
}

// A bare module name such as "mem" is plain; "./mem", "ui/mem" and "mem.vesk" are not. Only plain
// names are offered to the reader or looked up among the standard modules.
bool plain(const char *p, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (p[i] == '.' || p[i] == '/' || p[i] == '\\') return false;
    return true;
}

// The imports the compiler itself adds to a module (float formatting, keyed texts, threads,
// the runtime bridge), known by origin, local name and exact path.
bool compiler_injection(const AstImport *imp) {
    // The origin is tested first, so a script that writes the same import itself is not taken for
    // the compiler and goes through the usual lookups.
    if (imp->origin != IMPORT_INJECTED || imp->host) return false;
    static const char *const kOwn[][2] = {
        {"vesk-conv", "conv"}, {"vesk-locale", "locale"}, {"__threads", "threads"}, {"vesk-rt", "veskrt100"}};
    for (const auto &own : kOwn)
        if (named(imp->local, imp->local_len, own[0]) && named(imp->path, imp->path_len, own[1])) return true;
    return false;
}

// The region check: without the regions flag, a text with a region other than code is refused.
bool regions_ok(VmInstance *in, const char *name, const char *text, u64 len) {
    if (in->context->flags & VESKVM_REGIONS) return true;
    SourceText source{name, text, len};
    RegionList regions{};
    if (vesk_split_regions(&source, &regions, nullptr, nullptr) != 0) return true;
    // Indexed by the region's kind, so the order here must follow the kinds' values.
    static const char *const kMarkers[kRegionKindCount] = {"#code",         "#view",     "#style", "#shader",
                                                           "#localization", "#resource", "#test",  "#bytecode(x64)",
                                                           "#bytecode(arm64)"};
    bool ok = true;
    for (u32 i = 0; i < regions.count; i++) {
        const Region &r = regions.regions[i];
        if (r.kind == REGION_CODE) continue;
        char message[128];
        std::snprintf(message, sizeof message, "regions (%s) are not available in this context", kMarkers[r.kind]);
        // The place given is the line before the region's first, but at least 1: a first_line of 7
        // gives 6, and 0 or 1 gives 1. The loop goes on, so each refused region gets its own
        // diagnostic.
        ev_diag_add(in, 3, false, r.first_line < 2 ? 1 : i64(r.first_line) - 1, 1, message, name);
        ok = false;
    }
    return ok;
}

// The text a host's reader hands over for a module, or null when it has none.
EvText *ask_reader(VmInstance *in, const char *name, u32 len, bool *found) {
    // Strings left from an earlier call are dropped first, or the first of them would pass for
    // this module's text. The instance is made current because __veskvm_return_string stores into
    // the current one. A module found without a string is an empty module. The result points into
    // the returned list and lasts until that is cleared.
    ev_returned_clear(in);
    VmInstance *before = ev_set_current(in);
    *found = in->reader(in->reader_user, in->user, name, len) != 0;
    ev_set_current(before);
    return *found && in->returned_count ? &in->returned[0] : nullptr;
}

// Whether the final path lies inside the directory's final path (exactly, byte for byte).
bool contained(const char *final, const char *dir) {
    char dir_final[1024];
    if (!vesk_real_path(dir, dir_final, sizeof dir_final)) return false;
    u64 n = std::strlen(dir_final);
    while (n && (dir_final[n - 1] == '/' || dir_final[n - 1] == '\\')) n--;
    // The byte after the directory must be a separator, or "/lib" would also hold
    // "/library/a.vesk". Trailing separators were cut above so that "/lib/" compares as "/lib".
    return std::strncmp(final, dir_final, n) == 0 && (final[n] == '/' || final[n] == '\\');
}

// Reads a file of a search or standard library directory for the compile: its text and its
// final path (the name of its module) kept, and both recorded as a dependency. False, with
// *opened telling whether the file opened, when it is not taken; true with the answer set.
bool read_module(VmInstance *in, const char *path, const char *dir, u32 id, ResolveAnswer *a, bool *opened) {
    char *text = nullptr;
    u64 len = 0;
    char final[1024];
    VeskFileRead r = vesk_read_regular(path, kVeskSourceMax, false, &text, &len, final, sizeof final);
    *opened = r != VESK_READ_CANNOT_OPEN;
    if (r != VESK_READ_OK) return false;
    // The check uses the final path the read reported and not the path asked for, so a link inside
    // the directory that points elsewhere is turned down.
    if (!contained(final, dir)) {
        std::free(text);
        return false;
    }
    // Hashed before keep, which frees the text when it fails.
    u64 hash = ev_hash(text, len);
    const char *kept = keep(in, EvText{text, u32(len)});
    const char *name = kept ? keep_copy(in, final, std::strlen(final)) : nullptr;
    if (!name || !add_dependency(in, final, std::strlen(final), hash, true)) return false;
    // Only script files are held to the region rule; standard library files skip it. A refusal
    // returns true with a cancel, because the question is settled and no other directory should be
    // tried.
    if (id == EV_SCRIPT && !regions_ok(in, name, kept, len)) {
        a->kind = RESOLVE_CANCEL;
        return true;
    }
    a->kind = RESOLVE_TEXT;
    a->text = kept;
    a->text_len = len;
    a->path = name;
    a->id = id;
    return true;
}

// A standard library module by a bare name: the file of that name in the directory; one that
// opens but leaves the directory (through a link) or cannot be read is refused.
void library_lookup(VmInstance *in, const AstImport *imp, const char *p, u32 len, ResolveAnswer *a) {
    const VmContext *c = in->context;
    a->kind = RESOLVE_UNRESOLVED;
    // Without a library directory, or when the file does not open, the import stays unresolved,
    // which is not the same answer as a refusal.
    if (!c->stdlib.text) return;
    char path[1200];
    int n = std::snprintf(path, sizeof path, "%s/%.*s%s", c->stdlib.text, int(len), p, ".vesk");
    bool opened;
    // read_module sets opened before each of its returns, and the && order keeps it from being
    // read when the path did not fit and no read took place.
    if (n > 0 && u32(n) < sizeof path && !read_module(in, path, c->stdlib.text, EV_STANDARD, a, &opened) && opened)
        refuse(in, imp, a);
}

// A path that would leave the directory it is read in: absolute, with a drive, through "..",
// with a backslash or a NUL.
bool leaves_dir(const char *p, u32 len) {
    auto starts = [&](const char *t) { u32 n = u32(std::strlen(t)); return len >= n && std::memcmp(p, t, n) == 0; };
    auto ends = [&](const char *t) { u32 n = u32(std::strlen(t)); return len >= n && std::memcmp(p + len - n, t, n) == 0; };
    // "/a", "c:x", "..", "../a", "a/.." and "a/../b" all leave; "a/b" and "..a" do not. The test i
    // + 4 <= len below keeps the comparison inside the path, which need not end in a NUL.
    if (!len || p[0] == '/' || p[0] == '\\' || (len >= 2 && p[1] == ':')) return true;
    if (named(p, len, "..") || starts("../") || ends("/..")) return true;
    for (u32 i = 0; i < len; i++)
        if (p[i] == '\\' || p[i] == 0 || (i + 4 <= len && std::memcmp(p + i, "/../", 4) == 0)) return true;
    return false;
}

// The length of a path's directory part (up to its last separator), or 0 without one.
u32 dir_part(const char *path) {
    // For "/lib/conv.vesk" the result is 4, which stands for "/lib" without its separator. A
    // separator only at the very start gives 0, the same as none.
    u32 cut = 0;
    for (u32 i = 0; path && path[i]; i++)
        if (path[i] == '/' || path[i] == '\\') cut = i;
    return cut;
}

// A script module of the search directories: the first candidate that opens decides.
void search_lookup(VmInstance *in, const AstImport *imp, ResolveAnswer *a) {
    const VmContext *c = in->context;
    const char *p = imp->path;
    u32 len = imp->path_len;
    // Each leading "./" goes, so "././a" is looked up as "a". Whether such a path is allowed at
    // all was decided in resolve before this call.
    while (len >= 2 && p[0] == '.' && p[1] == '/') {
        p += 2;
        len -= 2;
    }
    // "ui/list" becomes "ui/list.vesk", while a path that already ends so is left alone.
    bool suffix = len < 5 || std::memcmp(p + len - 5, ".vesk", 5) != 0;
    for (u32 i = 0; i < c->search_count; i++) {
        char path[1200];
        int n = std::snprintf(path, sizeof path, "%s/%.*s%s", c->search[i].text, int(len), p, suffix ? ".vesk" : "");
        if (n < 0 || u32(n) >= sizeof path) continue;
        bool opened;
        u32 before = in->kept_count;
        if (read_module(in, path, c->search[i].text, EV_SCRIPT, a, &opened)) {
            // The directory's index is stored with the script, and embed_dir later uses it to find
            // where the module may embed from.
            if (a->kind == RESOLVE_TEXT && !add_script(in, a->path, i32(i))) a->kind = RESOLVE_CANCEL;
            return;
        }
        // A file that opened but was not taken ends the search, so a module of the same name in a
        // later directory cannot stand in for it. Only a candidate that did not open lets the loop
        // go on.
        if (opened || in->kept_count != before) break;
    }
    refuse(in, imp, a);
}

// Answers one import, and the order of the steps decides who wins: host modules, the standard
// library's own imports, the compiler's injected ones, the host's reader, the listed standard
// modules, then the search directories. The id put into the answer comes back as importer_id for
// that module's own imports and as id in parsed, so it settles which rules the module lives under.
void resolve(void *user, u32 importer_id, const char *, const AstImport *imp, ResolveAnswer *a) {
    auto *in = static_cast<VmInstance *>(user);
    const VmContext *c = in->context;
    if (imp->host) {
        // Only the import the compiler injects reaches the serial source; a script that writes the
        // name itself goes on to the lookups below.
        if (imp->origin == IMPORT_INJECTED && named(imp->local, imp->local_len, "__serial")) {
            a->kind = RESOLVE_TEXT;
            a->text = vesk_host_serial_source(&a->text_len);
            a->path = "host:__serial";
            a->id = EV_HOST;
            return;
        }
        for (u32 i = 0; i < c->host_count; i++)
            if (c->hosts[i].name.len == imp->local_len && std::memcmp(c->hosts[i].name.text, imp->local, imp->local_len) == 0) {
                char path[300];
                std::snprintf(path, sizeof path, "host:%.*s", int(imp->local_len), imp->local);
                a->kind = RESOLVE_TEXT;
                a->text = c->hosts[i].source;
                a->text_len = u64(c->hosts[i].source_len);
                a->path = arena_text(in->compile_arena, path, std::strlen(path));
                a->id = EV_HOST;
                if (!a->path) a->kind = RESOLVE_CANCEL;
                return;
            }
        // Type modules are visible to host modules alone; a script that imports one is refused
        // like any unknown name.
        for (u32 i = 0; importer_id == EV_HOST && i < c->type_count; i++)
            if (c->types[i].name.len == imp->local_len && std::memcmp(c->types[i].name.text, imp->local, imp->local_len) == 0) {
                char path[300];
                std::snprintf(path, sizeof path, "host-types:%.*s", int(imp->local_len), imp->local);
                a->kind = RESOLVE_TEXT;
                a->text = c->types[i].source;
                a->text_len = u64(c->types[i].source_len);
                a->path = arena_text(in->compile_arena, path, std::strlen(path));
                a->id = EV_HOST;
                if (!a->path) a->kind = RESOLVE_CANCEL;
                return;
            }
        refuse(in, imp, a);
        return;
    }
    const char *p = imp->path;
    u32 len = imp->path_len;
    // A standard module never reaches the reader or the search directories, so a script module of
    // the same name cannot take the place of one it needs.
    if (importer_id == EV_STANDARD) {
        if (plain(p, len)) {
            library_lookup(in, imp, p, len, a);
            return;
        }
        // A standard module's own neighbour, read from its directory as the others are.
        char path[1200];
        const char *from = vesk_arena_pos_path(in->compile_arena, imp->pos);
        u32 cut = dir_part(from);
        bool vesk = len >= 5 && std::memcmp(p + len - 5, ".vesk", 5) == 0;
        // With the importer at "/lib/a/x.vesk" and the path "./y", this reads "/lib/a/./y.vesk".
        // The file must still lie in the library directory, not just beside its importer. The -1
        // skips the read and leaves the import unresolved.
        int n = cut && !leaves_dir(p, len) ? std::snprintf(path, sizeof path, "%.*s/%.*s%s", int(cut), from, int(len), p,
                                                           vesk ? "" : ".vesk")
                                           : -1;
        bool opened;
        a->kind = RESOLVE_UNRESOLVED;
        if (n > 0 && u32(n) < sizeof path && !read_module(in, path, c->stdlib.text, EV_STANDARD, a, &opened) && opened)
            refuse(in, imp, a);
        return;
    }
    // Placed ahead of the reader and the module list, so these imports work even where the context
    // lists no standard modules.
    if (compiler_injection(imp)) {
        library_lookup(in, imp, p, len, a);
        return;
    }
    if (plain(p, len) && in->reader) {
        bool found;
        EvText *text = ask_reader(in, p, len, &found);
        // An absent module is recorded as 0 and an empty one as the hash of an empty text, so a
        // later load can tell the two apart.
        u64 hash = found ? (text ? ev_hash(text->text, text->len) : ev_hash("", 0)) : 0;
        if (!add_dependency(in, p, len, hash, false)) {
            a->kind = RESOLVE_CANCEL;
            return;
        }
        if (found) {
            char name[300];
            std::snprintf(name, sizeof name, "%.*s.vesk", int(len), p);
            EvText t = text ? *text : EvText{};
            // The text moves out of the returned list to the kept ones. The entry is emptied so
            // that ev_returned_clear does not free what keep now owns.
            if (text) *text = EvText{};
            // keep reports failure as null, so an empty module needs a text of its own to be told
            // from a failure.
            if (!t.text && !ev_text_copy(&t, "", 0)) {
                a->kind = RESOLVE_CANCEL;
                return;
            }
            const char *kept = keep(in, t);
            const char *path = kept ? arena_text(in->compile_arena, name, std::strlen(name)) : nullptr;
            ev_returned_clear(in);
            if (!path || !add_script(in, path, -1) || !regions_ok(in, path, kept, t.len)) {
                a->kind = RESOLVE_CANCEL;
                return;
            }
            a->kind = RESOLVE_TEXT;
            a->text = kept;
            a->text_len = t.len;
            a->path = path;
            a->id = EV_SCRIPT;
            return;
        }
        ev_returned_clear(in);
    }
    // Comes before the module list and the search directories, so neither can supply these two
    // names when the context lacks the allocation flag.
    if (plain(p, len) && !(c->flags & VESKVM_ALLOCATION) && (named(p, len, "collections") || named(p, len, "mem"))) {
        refuse(in, imp, a);
        return;
    }
    if (plain(p, len) && c->stdlib.text) {
        for (u32 i = 0; i < c->module_count; i++)
            if (c->modules[i].len == len && std::memcmp(c->modules[i].text, p, len) == 0) {
                library_lookup(in, imp, p, len, a);
                return;
            }
    }
    // Only a path that starts with "./" depends on relative_imports; "ui/list" is searched for
    // either way.
    if (leaves_dir(p, len) || (len >= 2 && p[0] == '.' && p[1] == '/' && !c->relative_imports)) {
        refuse(in, imp, a);
        return;
    }
    search_lookup(in, imp, a);
}

// Puts the serial import in front of a script module's imports when it declares components.
bool add_serial_import(VmInstance *in, AstModule *m) {
    // The import serves components only, and a module that already has it is left as it is, so it
    // is not added twice.
    if (!m->components) return true;
    for (const AstImport *i = m->imports; i; i = i->next)
        if (is_serial_import(i)) return true;
    return prepend_serial_import(in->compile_arena, m);
}

bool parsed(void *user, u32 id, AstModule *m) {
    auto *in = static_cast<VmInstance *>(user);
    if (id == EV_HOST) {
        m->host_module = 1;
        return true;
    }
    if (id != EV_SCRIPT) return true;
    const VmContext *c = in->context;
    if (!(c->flags & VESKVM_POINTERS)) m->no_raw = 1;
    if (!add_serial_import(in, m)) return false;
    i32 stage = in->stage;
    // on_diag files whatever it gets under the instance's stage, so the stage is 3 just while the
    // profile check runs. Afterwards 1 becomes 2: the first script module that gets this far ends
    // stage 1, and the diagnostics after it count as stage 2.
    in->stage = 3;
    u32 refused = vesk_profile_check(m, c->flags, on_diag, in);
    in->stage = stage == 1 ? 2 : stage;
    return refused == 0;
}

// The directory `@embed` of a module may read in: the search directory a script file came
// from; nothing for any other module.
const char *embed_dir(void *user, const char *path) {
    auto *in = static_cast<VmInstance *>(user);
    for (u32 i = 0; i < in->script_count; i++)
        if (in->scripts[i].search >= 0 && std::strcmp(in->scripts[i].name, path) == 0)
            return in->context->search[in->scripts[i].search].text;
    return nullptr;
}

// Diagnostics in the order of their places, file by file as they came.
void sort_diags(VmInstance *in) {
    for (u32 i = 1; i < in->diag_count; i++) {
        VmDiag d = in->diags[i];
        u32 j = i;
        while (j > 0) {
            const VmDiag &p = in->diags[j - 1];
            // Stopping at another file keeps the files in the order they came, and stopping at an
            // equal place keeps the order of arrival. From a:9, a:3, b:1 comes a:3, a:9, b:1.
            if (std::strcmp(p.file.text, d.file.text) != 0) break;
            if (p.line < d.line || (p.line == d.line && p.column <= d.column)) break;
            in->diags[j] = in->diags[j - 1];
            j--;
        }
        in->diags[j] = d;
    }
}

u64 key_of(const char *text, u64 len, const char *name) {
    u64 h1 = ev_hash(text, len);
    u64 h2 = ev_hash(name, std::strlen(name));
    // The multiplication keeps a text equal to its name from cancelling out to 0. The key only
    // narrows the search, since cached compares text and name in full.
    return h1 ^ (h2 * 31);
}

// Whether a module the program was built from reads otherwise now.
bool stale(VmInstance *in, const CachedProgram *p) {
    for (u32 i = 0; i < p->dep_count; i++) {
        const EvDependency &d = p->deps[i];
        // Stays 0 when the file cannot be read or the reader has no such module. That matches a
        // dependency recorded as absent and makes one that has since vanished stale.
        u64 now = 0;
        if (d.file) {
            char *text = nullptr;
            u64 len = 0;
            if (vesk_read_regular(d.name.text, kVeskSourceMax, false, &text, &len) == VESK_READ_OK) now = ev_hash(text, len);
            std::free(text);
        } else if (in->reader) {
            bool found;
            EvText *text = ask_reader(in, d.name.text, d.name.len, &found);
            if (found) now = text ? ev_hash(text->text, text->len) : ev_hash("", 0);
            ev_returned_clear(in);
        }
        if (now != d.hash) return true;
    }
    return false;
}

void take(VmInstance *in, CachedProgram *p) {
    // The caller's reference to p passes to the instance, so none is added here. The old program
    // is released first; if it is p itself, the reference taken by cached or load keeps it from
    // being freed.
    ev_unload(in);
    in->program = p;
    in->module = p->module;
    in->init_failed = 0;
    ev_error_clear(in);
}

// The cached program of the same text and name, its reference taken; null when there is none.
CachedProgram *cached(VmContext *c, u64 key, const char *text, u64 len, const char *name) {
    // Held exclusively, because the count changes here and must not meet a release that is about
    // to unlink the program.
    std::unique_lock<std::shared_mutex> hold(c->lock);
    for (CachedProgram *p = c->cache; p; p = p->next)
        if (p->key == key && p->text.len == len && std::memcmp(p->text.text, text, len) == 0 && std::strcmp(p->name.text, name) == 0) {
            p->refs++;
            return p;
        }
    return nullptr;
}

// The compile of a load, with the context's budget for compile-time code.
TacModule *compile(VmInstance *in, const char *text, u64 len, const char *name) {
    const VmContext *c = in->context;
    ResolveOps ops{resolve, parsed, in, embed_dir, c->stdlib.text};
    // These settings are not the instance's own, so the values found here are put back once the
    // compile is over.
    i64 fuel = vesk_comptime_fuel(), memory = vesk_comptime_memory();
    vesk_comptime_set_fuel(u64(c->limits.instructions > 0 ? c->limits.instructions : 0));
    vesk_comptime_set_memory(u64(c->limits.memory > 0 ? c->limits.memory : 0));
    TacModule *m = vesk_compile_embedded(in->compile_arena, text, len, name, &ops, on_diag, in);
    vesk_comptime_set_fuel(u64(fuel));
    vesk_comptime_set_memory(u64(memory));
    return m;
}

// Returns 0 when the program is loaded, -1 when memory fails outside the compile itself, else the
// number of errors. The instance's earlier program is let go only in take, so it survives a load
// that fails.
i64 load(VmInstance *in, const char *text, i64 text_len, const char *name_text, i64 name_len) {
    VmContext *c = in->context;
    diags_free(in);
    u64 len = text_len > 0 && text ? u64(text_len) : 0;
    EvText name;
    if (!ev_text_copy(&name, name_text, name_len)) return -1;
    u64 key = key_of(text ? text : "", len, name.text);
    if (CachedProgram *p = cached(c, key, text ? text : "", len, name.text)) {
        // A program from the cache brings no diagnostics: the old ones were cleared above, and
        // warnings of its first compile are not repeated. A stale one only loses the reference
        // just taken and stays cached while other instances use it.
        if (!stale(in, p)) {
            ev_text_free(&name);
            take(in, p);
            return 0;
        }
        ev_program_release(c, p);
    }
    u64 limit = c->limits.memory > 0 ? u64(c->limits.memory) : kCompileMemoryDefault;
    in->compile_arena = vesk_arena_create(kCompileArena);
    const char *kept_text = in->compile_arena ? keep_copy(in, text ? text : "", len) : nullptr;
    // keep owns the name whether it succeeds or not, so it is freed here only when keep is not
    // reached.
    const char *kept_name = kept_text ? keep(in, name) : (ev_text_free(&name), nullptr);
    if (!kept_name || !add_script(in, kept_name, -1)) {
        drop_load(in);
        return -1;
    }
    vesk_arena_set_limit(in->compile_arena, limit < kCompileMemoryLeast ? kCompileMemoryLeast : limit);
    in->stage = 1;
    TacModule *m = regions_ok(in, kept_name, kept_text, len) ? compile(in, kept_text, len, kept_name) : nullptr;
    if (m && !ev_program_check(in, m)) m = nullptr;
    // Running out of arena memory voids the module even if the compile returned one.
    if (vesk_arena_out_of_memory(in->compile_arena)) {
        char message[160];
        std::snprintf(message, sizeof message, "compiling the script needs more than the %llu bytes a load of this context may use",
                      static_cast<unsigned long long>(limit < kCompileMemoryLeast ? kCompileMemoryLeast : limit));
        ev_diag_add(in, 2, false, 0, 0, message, kept_name);
        m = nullptr;
    }
    sort_diags(in);
    u32 errors = 0;
    for (u32 i = 0; i < in->diag_count; i++) errors += in->diags[i].warning == 0;
    if (!m || errors) {
        // A compile that failed without an error on record still has to return something other
        // than 0, which would tell the host that the script is loaded.
        if (!errors) {
            ev_diag_add(in, 2, false, 0, 0, "the program does not compile", kept_name);
            errors = 1;
        }
        drop_load(in);
        return errors;
    }
    // Done before the program enters the cache, from where other instances may take it at once.
    tac_module_apply_str_relocs(m);
    auto *p = static_cast<CachedProgram *>(std::calloc(1, sizeof(CachedProgram)));
    if (!p || !ev_text_copy(&p->text, kept_text, i64(len)) || !ev_text_copy(&p->name, kept_name, i64(std::strlen(kept_name)))) {
        if (p) ev_text_free(&p->text);
        std::free(p);
        drop_load(in);
        return -1;
    }
    p->key = key;
    p->arena = in->compile_arena;
    p->module = m;
    p->kept = in->kept;
    p->kept_count = in->kept_count;
    p->deps = in->deps;
    p->dep_count = in->dep_count;
    // The one reference is this instance's; the cache holds none, so a program leaves the cache
    // with its last user. The arena, texts and dependencies now belong to the program, and the
    // instance's fields are emptied so that a later drop_load cannot free them. The script list
    // served only the compile.
    p->refs = 1;
    in->compile_arena = nullptr;
    in->kept = nullptr;
    in->kept_count = in->kept_cap = 0;
    in->deps = nullptr;
    in->dep_count = in->dep_cap = 0;
    std::free(in->scripts);
    in->scripts = nullptr;
    in->script_count = in->script_cap = 0;
    {
        std::unique_lock<std::shared_mutex> hold(c->lock);
        // Put in front, so that cached meets it before a stale program of the same text and name
        // that is still in use.
        p->next = c->cache;
        c->cache = p;
    }
    // Called after the lock's block has ended: take may release the old program, which locks the
    // same mutex again and would deadlock.
    take(in, p);
    return 0;
}

}  // namespace

void ev_diag_add(VmInstance *in, i64 stage, bool warning, i64 line, i64 column, const char *message, const char *file) {
    // A diagnostic there is no memory for is dropped. load still reports a failure, because it
    // also looks at whether there is a module.
    if (!ev_grow(reinterpret_cast<void **>(&in->diags), &in->diag_cap, in->diag_count + 1, 8, sizeof(VmDiag))) return;
    VmDiag d{};
    d.stage = stage;
    d.line = line;
    d.column = column;
    d.warning = warning ? 1 : 0;
    if (!ev_text_copy(&d.message, message, message ? i64(std::strlen(message)) : 0) ||
        !ev_text_copy(&d.file, file, file ? i64(std::strlen(file)) : 0)) {
        ev_text_free(&d.message);
        return;
    }
    in->diags[in->diag_count++] = d;
}

void ev_program_free(CachedProgram *p) {
    // Runs only once the last reference is gone and the program is out of the cache, for the
    // module of any instance still using it would go too.
    vesk_arena_destroy(p->arena);
    for (u32 i = 0; i < p->kept_count; i++) ev_text_free(&p->kept[i]);
    std::free(p->kept);
    for (u32 i = 0; i < p->dep_count; i++) ev_text_free(&p->deps[i].name);
    std::free(p->deps);
    ev_text_free(&p->text);
    ev_text_free(&p->name);
    std::free(p);
}

void ev_program_release(VmContext *c, CachedProgram *p) {
    {
        std::unique_lock<std::shared_mutex> hold(c->lock);
        // The count and the unlinking share one hold of the lock, so cached cannot hand out a
        // program whose count has just reached 0. The freeing waits until the lock is let go.
        if (--p->refs > 0) return;
        for (CachedProgram **link = &c->cache; *link; link = &(*link)->next)
            if (*link == p) {
                *link = p->next;
                break;
            }
    }
    ev_program_free(p);
}

void ev_unload(VmInstance *in) {
    // The run has to end before the release, which may free the module it runs.
    ev_end_run(in);
    if (in->program) ev_program_release(in->context, in->program);
    in->program = nullptr;
    in->module = nullptr;
    std::free(in->entry_cache);
    std::free(in->entry_cached);
    in->entry_cache = nullptr;
    in->entry_cached = nullptr;
    // entry_of knows its table by the module's address alone. A later module could get the same
    // address, so the table must not outlive this one.
    in->entry_cache_of = nullptr;
}

void ev_instance_free_diags(VmInstance *in) {
    diags_free(in);
    std::free(in->diags);
    in->diags = nullptr;
    in->diag_cap = 0;
}

extern "C" {

VmInstance *__veskvm_instance_create(VmContext *context, uint64_t user, HostReadFn reader, uint64_t reader_user) {
    VmContext *c = ev_live_context(context);
    // A context is sealed before it has instances: its host modules' sources come from the seal.
    if (!c || !c->sealed) return nullptr;
    auto *in = new (std::nothrow) VmInstance{};
    if (!in) return nullptr;
    in->context = c;
    in->user = user;
    in->reader = reader;
    in->reader_user = reader_user;
    // The context's count goes up only after this succeeds, so a failed creation leaves nothing to
    // undo there.
    if (!ev_live_add(in, EV_INSTANCE)) {
        delete in;
        return nullptr;
    }
    std::unique_lock<std::shared_mutex> hold(c->lock);
    c->live++;
    return in;
}

void __veskvm_instance_allocator(VmInstance *instance, HostAllocateFn allocate, uint64_t allocate_user, HostFreeFn free_fn,
                                 uint64_t free_user, uint64_t shared) {
    VmInstance *in = ev_live_instance(instance);
    if (!in) return;
    // The last field is 1 only when both functions are given; one alone does not count as an
    // allocator. The values follow the order of the struct's fields, not that of the parameters.
    in->allocator = HostAllocator{allocate, free_fn, allocate_user, free_user, shared, u8(allocate && free_fn)};
}

int64_t __veskvm_instance_load(VmInstance *instance, const char *text, int64_t text_len, const char *name, int64_t name_len) {
    VmInstance *in = ev_live_instance(instance);
    // A load replaces the program, so it is refused while a host call or an object call of that
    // program is still on the stack.
    if (!in || in->in_host_call || in->in_object_call) return -1;
    return load(in, text, text_len, name, name_len);
}

uint32_t __veskvm_diag_count(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->diag_count : 0;
}

const char *__veskvm_diag(VmInstance *instance, int64_t index, int64_t what, int64_t *out) {
    VmInstance *in = ev_live_instance(instance);
    if (!in || index < 0 || u64(index) >= in->diag_count) return nullptr;
    const VmDiag &d = in->diags[index];
    // With what at 2, out must hold five values and the null returned is no failure. Otherwise out
    // takes only the length, and 0 selects the message, any other value the file. The text lasts
    // until the instance's next load clears the diagnostics.
    if (what == 2) {
        if (out) {
            out[0] = d.stage;
            out[1] = d.line;
            out[2] = d.column;
            out[3] = d.reserved;
            out[4] = d.warning;
        }
        return nullptr;
    }
    const EvText &t = what == 0 ? d.message : d.file;
    if (out) out[0] = t.len;
    return t.text;
}

}  // extern "C"
