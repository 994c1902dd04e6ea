#include "registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/paths.h"
#include "front/platform.h"
#include "front/read_file.h"
#include "front/src_paths.h"
#include "front/srcmgr.h"
#include "host_programs.h"
#include "localization.h"
#include "substitutes.h"

namespace {

OverlayFn g_overlay;
void *g_overlay_user;
int g_checking;

void report(const ModuleRegistry *reg, SrcPos pos, const char *message) { reg_report(reg, pos, message); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_path_chars(const char *s, u32 len) {
    for (u32 i = 0; i < len; i++)
        if (s[i] == '.' || is_sep(s[i])) return true;
    return false;
}

bool ends_in_vesk(const char *s, u32 len) { return len >= 5 && std::memcmp(s + len - 5, ".vesk", 5) == 0; }

void map_enter(ImportEdge *slots, u32 cap, AstImport *import, u32 module) {
    for (u32 h = reg_ptr_hash(import) & (cap - 1);; h = (h + 1) & (cap - 1)) {
        if (!slots[h].import) {
            slots[h] = ImportEdge{import, module};
            return;
        }
        if (slots[h].import == import) return;
    }
}

bool add_edge(ModuleRegistry *reg, AstImport *import, u32 module) {
    if (reg->edge_count == reg->edge_cap) {
        u32 cap = reg->edge_cap ? reg->edge_cap * 2 : 64;
        void *grown = vesk_arena_realloc(reg->arena, reg->edges, sizeof(ImportEdge) * reg->edge_cap,
                                         sizeof(ImportEdge) * cap, alignof(ImportEdge));
        if (!grown) return false;
        reg->edges = static_cast<ImportEdge *>(grown);
        reg->edge_cap = cap;
    }
    reg->edges[reg->edge_count++] = ImportEdge{import, module};
    return true;
}

u32 file_id_hash(u64 device, u64 file) {
    u64 a = (file * 0x9e3779b97f4a7c15ull) ^ device;
    return u32((a ^ (a >> 29)) * 0xbf58476d1ce4e5b9ull >> 32);
}

// The slot of a file identity: its entry, or the free slot where it goes.
FileIdSlot *file_id_slot(FileIdSlot *slots, u32 cap, u64 device, u64 file) {
    for (u32 h = file_id_hash(device, file) & (cap - 1);; h = (h + 1) & (cap - 1))
        if (!slots[h].module || (slots[h].device == device && slots[h].file == file)) return &slots[h];
}

bool file_id_put(ModuleRegistry *reg, u64 device, u64 file, u32 module) {
    if (reg->file_id_cap < 2 * reg->file_id_count + 2) {
        u32 cap = reg->file_id_cap ? reg->file_id_cap * 2 : 64;
        FileIdSlot *slots = vesk_arena_new_array<FileIdSlot>(reg->arena, cap);
        if (!slots) return false;
        for (u32 k = 0; k < reg->file_id_cap; k++)
            if (reg->file_ids[k].module) *file_id_slot(slots, cap, reg->file_ids[k].device, reg->file_ids[k].file) = reg->file_ids[k];
        reg->file_ids = slots;
        reg->file_id_cap = cap;
    }
    FileIdSlot *slot = file_id_slot(reg->file_ids, reg->file_id_cap, device, file);
    if (!slot->module) {
        *slot = FileIdSlot{device, file, module + 1};
        reg->file_id_count++;
    }
    return true;
}

bool unfiled_put(ModuleRegistry *reg, u32 module) {
    if (reg->unfiled_count == reg->unfiled_cap) {
        u32 cap = reg->unfiled_cap ? reg->unfiled_cap * 2 : 16;
        void *grown = vesk_arena_realloc(reg->arena, reg->unfiled, sizeof(u32) * reg->unfiled_cap, sizeof(u32) * cap, alignof(u32));
        if (!grown) return false;
        reg->unfiled = static_cast<u32 *>(grown);
        reg->unfiled_cap = cap;
    }
    reg->unfiled[reg->unfiled_count++] = module;
    return true;
}

// Enters the records made since the last call in the identity tables: each file is looked
// at once, not once per import that might name it. False when a table cannot grow.
bool note_identities(ModuleRegistry *reg) {
    for (; reg->identities_noted < reg->count; reg->identities_noted++) {
        u32 k = reg->identities_noted;
        const ModuleRecord &r = reg->modules[k];
        if (!r.path) continue;
        u64 device, file;
        bool ok = !r.in_memory && vesk_file_identity(r.path, &device, &file) ? file_id_put(reg, device, file, k)
                                                                           : unfiled_put(reg, k);
        if (!ok) return false;
    }
    return true;
}

// The record of a path among those made so far, the tables left as they are: the same file
// under any name (`vesk_path_same`), or a record of a text handed in under the same name; -1
// when there is none.
i32 known_record_of_path(const ModuleRegistry *reg, const char *path) {
    u64 device, file;
    if (reg->file_id_cap && vesk_file_identity(path, &device, &file)) {
        const FileIdSlot *slot = file_id_slot(reg->file_ids, reg->file_id_cap, device, file);
        if (slot->module) return i32(slot->module - 1);
    }
    for (u32 k = reg->identities_noted; k < reg->count; k++)
        if (reg->modules[k].path && vesk_path_same(reg->modules[k].path, path)) return i32(k);
    for (u32 k = 0; k < reg->unfiled_count; k++)
        if (vesk_path_same(reg->modules[reg->unfiled[k]].path, path)) return i32(reg->unfiled[k]);
    return -1;
}

// The same, with every record entered in the tables first; -2 when they cannot grow.
i32 record_of_path(ModuleRegistry *reg, const char *path) {
    if (!note_identities(reg)) return -2;
    return known_record_of_path(reg, path);
}

// The file a bare name names in the include directories, normalized into out (1024 bytes);
// false when there is none.
bool include_candidate(const ModuleRegistry *reg, const char *name, u32 len, char *out) {
    for (u32 k = 0; k < reg->include_count; k++) {
        int n = std::snprintf(out, 1024, "%s/%.*s.vesk", reg->include_paths[k], int(len), name);
        if (n < 0 || n >= 1024) continue;
        if (vesk_path_normalize(out, 1024) && vesk_is_file(out)) return true;
    }
    return false;
}

// The file an import path names beside its importer, normalized into out (1024 bytes); false
// when there is none.
bool relative_candidate(const char *importer, const char *path, u32 len, char *out) {
    char dir[1024] = ".";
    u64 cut = 0;
    bool has_sep = false;
    for (u64 k = 0; importer && importer[k]; k++)
        if (is_sep(importer[k])) {
            cut = k;
            has_sep = true;
        }
    if (has_sep) {
        if (cut > 1023) cut = 1023;
        std::memcpy(dir, importer, cut);
        dir[cut] = 0;
    }
    if (len >= 2 && path[0] == '.' && is_sep(path[1])) {
        path += 2;
        len -= 2;
    }
    int n = std::snprintf(out, 1024, ends_in_vesk(path, len) ? "%s/%.*s" : "%s/%.*s.vesk", dir, int(len), path);
    if (n < 0 || n >= 1024) return false;
    return vesk_path_normalize(out, 1024) && vesk_is_file(out);
}

// Unlinks *link's import from its list; *link then names the next one.
void unlink_import(AstImport **link) { *link = (*link)->next; }

bool load_text(ModuleRegistry *reg, ModuleRecord *r) {
    u64 len = 0;
    VeskFileRead why;
    char *text = read_module_file(r->path, &len, &why);
    if (!text) {
        char message[1200];
        if (!vesk_read_problem(why, r->path, message, sizeof message))
            std::snprintf(message, sizeof message, "cannot read module file '%s'", r->path);
        reg->message = "cannot read module file";
        SrcPos at = r->first_importer ? r->first_importer->pos : vesk_src_pos(reg->arena, r->path, 0, 0);
        report(reg, at, message);
        return false;
    }
    if (reg->sources_in_arena) {
        char *copy = vesk_arena_new_array<char>(reg->arena, len + 1);
        if (!copy) {
            std::free(text);
            reg->message = "out of memory";
            report(reg, SrcPos{}, vesk_arena_oom_message());
            return false;
        }
        std::memcpy(copy, text, len + 1);
        std::free(text);
        text = copy;
    } else {
        r->source = text;
    }
    if (reg->sink && reg->sink->srcmgr) vesk_srcmgr_add(reg->sink->srcmgr, r->path, text, len);
    SourceText source{r->path, text, len};
    r->ast = vesk_read_module(reg->arena, &source, nullptr, reg->diag, reg->diag_user);
    if (r->ast && !vesk_localize_module(reg->arena, r->ast, reg->diag, reg->diag_user)) r->ast = nullptr;
    if (!r->ast) {
        reg->message = "parse failed";
        return false;
    }
    r->parsed = 1;
    return true;
}

const char *profile_name(u32 p) { return p == PROFILE_T1 ? "t1" : p == PROFILE_T2 ? "t2" : "t0"; }

// The reports of the loader keep their buffers out of its frame: it recurses once per
// module of an import chain, up to MAX_MODULES deep.
[[gnu::noinline]] void report_too_many(ModuleRegistry *reg, SrcPos at) {
    char message[128];
    std::snprintf(message, sizeof message, "too many modules (max %d): a program holds at most %d modules; join some into one", int(MAX_MODULES), int(MAX_MODULES));
    reg->message = "too many modules";
    report(reg, at, message);
}

[[gnu::noinline]] void report_profile(ModuleRegistry *reg, const ModuleRecord *r, const ModuleRecord *target, SrcPos at) {
    const char *rs, *ts;
    u32 rl, tl;
    import_stem(r->path, r->path_len, &rs, &rl);
    import_stem(target->path, target->path_len, &ts, &tl);
    char message[1200];
    std::snprintf(message, sizeof message,
                  "%s module '%.*s' cannot import %s module '%.*s': t0 modules import only t0 modules", "t0", int(rl),
                  rs, profile_name(target->ast->profile), int(tl), ts);
    report(reg, at, message);
}

}  // namespace

const char *import_file(ModuleRegistry *reg, const char *importer, const AstImport *imp) {
    if (!has_path_chars(imp->path, imp->path_len) && reg->include_count) {
        if (const char *found = reg_include_path(reg, imp->path, imp->path_len)) return found;
    }
    return resolve_import_path(reg->arena, importer, imp->path, imp->path_len);
}

void vesk_set_checking(int on) { g_checking = on; }
bool vesk_checking() { return g_checking != 0; }

void vesk_module_set_overlay(OverlayFn fn, void *user) {
    g_overlay = fn;
    g_overlay_user = user;
}

char *read_module_file(const char *path, u64 *out_len, VeskFileRead *why) {
    if (why) *why = VESK_READ_OK;
    if (g_overlay) {
        u64 len = 0;
        i64 stamp = 0;
        if (const char *text = g_overlay(g_overlay_user, path, &len, &stamp)) {
            char *copy = static_cast<char *>(std::malloc(len + 1));
            if (!copy) return nullptr;
            std::memcpy(copy, text, len);
            copy[len] = 0;
            *out_len = len;
            return copy;
        }
    }
    char *text = nullptr;
    u64 len = 0;
    VeskFileRead r = vesk_read_source(path, &text, &len);
    if (why) *why = r;
    if (!text) return nullptr;
    *out_len = len;
    return text;
}

const char *resolve_import_path(Arena *arena, const char *importer, const char *path, u32 len) {
    char candidate[1024];
    if (!relative_candidate(importer, path, len, candidate)) return nullptr;
    return arena_text(arena, candidate, std::strlen(candidate));
}

const char *reg_include_path(ModuleRegistry *reg, const char *name, u32 len) {
    for (u32 k = 0; k < reg->include_cache_count; k++) {
        const IncludeCacheEntry &e = reg->include_cache[k];
        if (e.len == len && std::memcmp(e.name, name, len) == 0) return e.resolved;
    }
    char candidate[1024];
    const char *found =
        include_candidate(reg, name, len, candidate) ? arena_text(reg->arena, candidate, std::strlen(candidate)) : nullptr;
    if (reg->include_cache_count == reg->include_cache_cap) {
        u32 cap = reg->include_cache_cap ? reg->include_cache_cap * 2 : 64;
        void *grown = vesk_arena_realloc(reg->arena, reg->include_cache, sizeof(IncludeCacheEntry) * reg->include_cache_cap,
                                         sizeof(IncludeCacheEntry) * cap, alignof(IncludeCacheEntry));
        if (!grown) return found;
        reg->include_cache = static_cast<IncludeCacheEntry *>(grown);
        reg->include_cache_cap = cap;
    }
    reg->include_cache[reg->include_cache_count++] = IncludeCacheEntry{name, len, found};
    return found;
}

const char *arena_text(Arena *arena, const char *s, u64 len) {
    char *out = vesk_arena_new_array<char>(arena, len + 1);
    if (!out) return nullptr;
    std::memcpy(out, s, len);
    out[len] = 0;
    return out;
}

void reg_report(const ModuleRegistry *reg, SrcPos pos, const char *message) {
    if (!reg->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(reg->arena, pos);
    d.message = message;
    reg->diag(&d, reg->diag_user);
}

u32 reg_ptr_hash(const void *p) {
    u64 a = u64(reinterpret_cast<uintptr_t>(p));
    a = (a ^ (a >> 33)) * 0xff51afd7ed558ccdull;
    return u32((a >> 33) ^ a);
}

void imp_hash_put(ModuleRegistry *reg, AstImport *import, u32 module) {
    if (reg->import_map_cap < 2 * reg->edge_count + 2) {
        u32 cap = reg->import_map_cap ? reg->import_map_cap * 2 : 128;
        while (cap <= 2 * reg->edge_count) cap *= 2;
        ImportEdge *slots = vesk_arena_new_array<ImportEdge>(reg->arena, cap);
        if (!slots) return;
        for (u32 k = 0; k < reg->edge_count; k++) map_enter(slots, cap, reg->edges[k].import, reg->edges[k].module);
        reg->import_map = slots;
        reg->import_map_cap = cap;
    }
    map_enter(reg->import_map, reg->import_map_cap, import, module);
}

i32 find_module_for_import(const ModuleRegistry *reg, const AstImport *import) {
    if (reg->import_map) {
        u32 cap = reg->import_map_cap;
        for (u32 h = reg_ptr_hash(import) & (cap - 1); reg->import_map[h].import; h = (h + 1) & (cap - 1))
            if (reg->import_map[h].import == import) return i32(reg->import_map[h].module);
    }
    // An import compile-time code added names the module of the import it was copied from.
    for (u32 k = 0; import->origin == IMPORT_GENERATED && import->module && k < reg->count; k++)
        if (reg->modules[k].ast == import->module) return i32(k);
    // An import the loader never saw (a copy made later, such as an import compile-time code
    // generates) names the module the loader would have loaded for it: a substitute, a bare
    // name through the include directories, else the file beside the module it is written in.
    char file[1024];
    bool named = false;
    if (i32 sub = substitute_for(reg, import); sub >= 0) {
        named = std::snprintf(file, sizeof file, "%s", reg->substitutes[sub].path) < int(sizeof file);
    } else if (!import->host) {
        named = !has_path_chars(import->path, import->path_len) && include_candidate(reg, import->path, import->path_len, file);
        const char *from = vesk_arena_pos_path(reg->arena, import->pos);
        if (!named && from) named = relative_candidate(from, import->path, import->path_len, file);
    }
    if (named) {
        if (i32 k = known_record_of_path(reg, file); k >= 0) return k;
    }
    const char *stem;
    u32 stem_len;
    import_stem(import->path, import->path_len, &stem, &stem_len);
    for (u32 k = 0; k < reg->count; k++) {
        const ModuleRecord &r = reg->modules[k];
        if (!r.in_memory) continue;
        const char *s;
        u32 sl;
        import_stem(r.path, r.path_len, &s, &sl);
        if (sl == stem_len && std::memcmp(s, stem, sl) == 0) return i32(k);
    }
    return -1;
}

void import_stem(const char *path, u32 len, const char **out, u32 *out_len) {
    u32 start = 0;
    for (u32 k = 0; k < len; k++)
        if (is_sep(path[k])) start = k + 1;
    u32 n = len - start;
    if (n > 5 && ends_in_vesk(path + start, n)) n -= 5;
    *out = path + start;
    *out_len = n;
}

// The record of an import's module, found or made; or that the import was dropped, or failed.
enum FileTarget : i32 { FILE_FAILED = -1, FILE_UNLINKED = -2 };

// An import whose module is a record already: loaded further only when that is no cycle.
static FileTarget known_target(ModuleRegistry *reg, AstImport **link, u32 t) {
    AstImport *imp = *link;
    ModuleRecord *target = &reg->modules[t];
    if (!imp->optional) target->optional_only = 0;
    if (target->visiting) {
        if (imp->optional) {
            unlink_import(link);
            return FILE_UNLINKED;
        }
        reg->message = "circular import detected";
        report(reg, imp->pos, "circular import");
        return FILE_FAILED;
    }
    return FileTarget(t);
}

// A new record for the module of import imp at path; -1 after reporting that there is no room.
static i32 new_record(ModuleRegistry *reg, AstImport *imp, const char *path, u32 resolve_id) {
    if (reg->count >= MAX_MODULES) {
        report_too_many(reg, imp->pos);
        return -1;
    }
    u32 t = reg->count++;
    ModuleRecord *target = &reg->modules[t];
    target->path = path;
    target->path_len = u32(std::strlen(path));
    target->import_name = imp->local;
    target->import_name_len = imp->local_len;
    target->optional_only = imp->optional;
    target->first_importer = imp;
    target->resolve_id = resolve_id;
    return i32(t);
}

// The record of the module in the file at candidate, found or made.
static FileTarget candidate_target(ModuleRegistry *reg, AstImport **link, const char *candidate, u32 resolve_id) {
    AstImport *imp = *link;
    i32 found = record_of_path(reg, candidate);
    if (found == -2) {
        reg->message = "out of memory";
        report(reg, imp->pos, "out of memory");
        return FILE_FAILED;
    }
    if (found >= 0) return known_target(reg, link, u32(found));
    i32 t = new_record(reg, imp, candidate, resolve_id);
    return t < 0 ? FILE_FAILED : FileTarget(t);
}

static FileTarget file_target(ModuleRegistry *reg, u32 i, AstImport **link, bool *substituted, u32 resolve_id) {
    ModuleRecord *r = &reg->modules[i];
    AstImport *imp = *link;
    i32 sub = substitute_for(reg, imp);
    *substituted = sub >= 0;
    const char *candidate = sub >= 0 ? reg->substitutes[sub].path : import_file(reg, r->path, imp);
    if (!candidate) {
        if (imp->optional || reg->keep_going) {
            unlink_import(link);
            return FILE_UNLINKED;
        }
        reg->message = "unresolved import";
        report(reg, imp->pos, "cannot resolve module path");
        return FILE_FAILED;
    }
    return candidate_target(reg, link, candidate, resolve_id);
}

// Tells the host a module was parsed; its refusal cancels the compile.
static void tell_parsed(ModuleRegistry *reg, ModuleRecord *r) {
    if (reg->ops && reg->ops->parsed && !reg->ops->parsed(reg->ops->user, r->resolve_id, r->ast)) reg->cancelled = 1;
}

// The module of a text the host answered with, found by its name among the texts handed in or
// made and parsed here.
static FileTarget text_target(ModuleRegistry *reg, AstImport **link, const ResolveAnswer *a) {
    AstImport *imp = *link;
    for (u32 k = 0; k < reg->count; k++) {
        const ModuleRecord &r = reg->modules[k];
        if (r.in_memory && r.path && std::strcmp(r.path, a->path) == 0) return known_target(reg, link, k);
    }
    i32 t = new_record(reg, imp, a->path, a->id);
    if (t < 0) return FILE_FAILED;
    ModuleRecord *r = &reg->modules[t];
    r->in_memory = 1;
    SourceText source{r->path, a->text ? a->text : "", a->text ? a->text_len : 0};
    r->ast = vesk_read_module(reg->arena, &source, nullptr, reg->diag, reg->diag_user);
    if (r->ast && !vesk_localize_module(reg->arena, r->ast, reg->diag, reg->diag_user)) r->ast = nullptr;
    if (!r->ast) {
        reg->message = "parse failed";
        return FILE_FAILED;
    }
    r->parsed = 1;
    tell_parsed(reg, r);
    return FileTarget(t);
}

// The host's answer for import *link of module i. *answered is false when it gave none (the
// import is then loaded as in any compile, its module under the answer's id).
static FileTarget answered_target(ModuleRegistry *reg, u32 i, AstImport **link, bool *answered, u32 *id) {
    ModuleRecord *r = &reg->modules[i];
    AstImport *imp = *link;
    ResolveAnswer a{};
    reg->ops->resolve(reg->ops->user, r->resolve_id, r->path, imp, &a);
    *answered = true;
    *id = a.id;
    switch (a.kind) {
    case RESOLVE_CANCEL:
        reg->cancelled = 1;
        unlink_import(link);
        return FILE_UNLINKED;
    case RESOLVE_UNRESOLVED:
        if (imp->optional) {
            unlink_import(link);
            return FILE_UNLINKED;
        }
        reg->message = "unresolved import";
        report(reg, imp->pos, "cannot resolve module path");
        return FILE_FAILED;
    case RESOLVE_TEXT:
        if (a.path) return text_target(reg, link, &a);
        break;
    default: break;
    }
    *answered = false;
    return FILE_FAILED;
}

bool parse_and_resolve(ModuleRegistry *reg, u32 i) {
    ModuleRecord *r = &reg->modules[i];
    if (r->done) return true;
    if (r->visiting) {
        reg->message = "circular import detected";
        report(reg, vesk_src_pos(reg->arena, r->path, 1, 1), "circular import");
        return false;
    }
    r->visiting = 1;
    if (!r->parsed) {
        if (!load_text(reg, r)) return false;
        tell_parsed(reg, r);
    }
    // An embedded compile's host adds the serial import itself, and never builds a @host program.
    if (g_checking && !reg->ops) inject_serial_import(reg, i);
    bool profile_broken = false;
    for (AstImport **link = &r->ast->imports; *link;) {
        AstImport *imp = *link;
        u32 t;
        bool substituted = false;
        bool answered = false;
        u32 id = 0;
        FileTarget found = reg->ops ? answered_target(reg, i, link, &answered, &id) : FILE_FAILED;
        r = &reg->modules[i];
        if (answered) {
            if (found == FILE_FAILED) return false;
            if (found == FILE_UNLINKED) continue;
            t = u32(found);
        } else if (imp->host) {
            // A host's interface comes from the program embedding the script; a compile of
            // files has none, except when a script is checked against its @host program.
            if (!g_checking || reg->ops) {
                reg->message = "host import outside an execution context";
                report(reg, imp->pos, "host modules exist only inside an execution context");
                return false;
            }
            i32 host = is_serial_import(imp) ? serial_module(reg, imp) : check_host_import(reg, i, imp);
            if (host < 0) return false;
            r = &reg->modules[i];
            t = u32(host);
            if (!imp->optional) reg->modules[t].optional_only = 0;
        } else {
            found = file_target(reg, i, link, &substituted, id);
            if (found == FILE_FAILED) return false;
            if (found == FILE_UNLINKED) continue;
            t = u32(found);
        }
        // An import left out of the map would lose its stubs without a word.
        if (!add_edge(reg, imp, t)) {
            reg->message = "out of memory";
            report(reg, imp->pos, "out of memory");
            return false;
        }
        imp_hash_put(reg, imp, t);
        imp->module = nullptr;
        bool loaded = parse_and_resolve(reg, t);
        r = &reg->modules[i];
        ModuleRecord *target = &reg->modules[t];
        if (loaded && substituted && !check_substitute(reg, i, imp, t)) return false;
        if (loaded) {
            imp->module = target->ast;
            if (imp->origin == IMPORT_SOURCE && r->ast->profile == PROFILE_T0 && target->ast->profile != PROFILE_T0) {
                report_profile(reg, r, target, imp->pos);
                if (!reg->keep_going) profile_broken = true;
            }
        } else {
            if (!reg->keep_going || target->parsed) return false;
            target->visiting = 0;
            unlink_import(link);
            continue;
        }
        link = &imp->next;
    }
    if (profile_broken) {
        reg->message = "profile import rule violated";
        return false;
    }
    r->visiting = 0;
    r->done = 1;
    reg->order[reg->order_count++] = i;
    return true;
}
