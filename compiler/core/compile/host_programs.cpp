/*
 * Decides which module record a host import stands for while a script is checked.
 * check_host_import takes the program file named by the importer's @host attribute, host_game_of
 * builds or reuses its generated sources, and host_module parses the matching source into an
 * in-memory registry record. An import that finds no source gets an empty placeholder record and
 * sets the registry's host-unknown flag. Built programs sit in a thread-local list that outlives a
 * single check, while records belong to the registry. The serial module goes through the same
 * record maker with a fixed text.
 */
#include "host_programs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "compile.h"
#include "localization.h"
#include "comptime/comptime.h"
#include "comptime/host.h"
#include "front/fold.h"
#include "front/platform.h"
#include "front/read_file.h"
#include "front/src_paths.h"
#include "host_sources.h"
#include "stubs.h"

namespace {

// Entry i of the four arrays describes one literal. The pointers lead into the parsed program, so
// they hold only while its arena lives.
struct HostLiterals {
    const char *names[kMaxHostLiterals];
    u32 name_lens[kMaxHostLiterals];
    const char *ifaces[kMaxHostLiterals];
    u64 iface_lens[kMaxHostLiterals];
    u32 count;
};

// Per thread, newest first: two checks on two threads each build and warn about their own.
struct HostGames {
    HostProgram *first = nullptr;
    ~HostGames() {
        while (HostProgram *p = first) {
            first = p->next;
            vesk_host_sources_free(p->sources);
            delete p;
        }
    }
};
thread_local HostGames g_host_games;
// Stands for a @host file that is not there; its message is written each time it is used.
thread_local HostProgram g_missing_host;

void host_warning(const ModuleRegistry *reg, SrcPos pos, const char *text) {
    if (!reg->diag) return;
    // The text may sit in a temporary string or in a message that a rebuild clears, so the
    // diagnostic gets a copy that lives as long as the registry's arena.
    const char *copy = arena_text(reg->arena, text, std::strlen(text));
    if (!copy) return;
    Diag d{};
    d.severity = DIAG_WARNING;
    d.pos = pos;
    d.path = vesk_arena_pos_path(reg->arena, pos);
    d.message = copy;
    reg->diag(&d, reg->diag_user);
}

// Runs the host program as far as a check needs it: it loads, and each module's stubs and
// compile-time code succeed. Its diagnostics are not shown.
bool host_program_compiles(ModuleRegistry *reg) {
    if (!parse_and_resolve(reg, 0)) return false;
    AstModule **trees = vesk_arena_new_array<AstModule *>(reg->arena, reg->order_count ? reg->order_count : 1);
    if (!trees) return false;
    // Indexed by position in the order, as run_module_comptime takes it, not by module number.
    for (u32 p = 0; p < reg->order_count; p++) trees[p] = reg->modules[reg->order[p]].ast;
    for (u32 p = 0; p < reg->order_count; p++) {
        u32 k = reg->order[p];
        inject_extern_stubs(reg, k, nullptr);
        if (reg->stub_failed) return false;
        if (!run_module_comptime(reg, p, trees, nullptr, nullptr) || reg->stub_failed) return false;
    }
    // An allocation that failed on the way may have shown no other sign, so the arena has the last
    // word.
    return !vesk_arena_out_of_memory(reg->arena);
}

// Builds the host sources of a program from the host literals of its functions.
void build_host_program(HostProgram *p, const ModuleRegistry *outer) {
    // The whole parse of the host program lives in this temporary arena and is dropped at the end;
    // what stays in p are strings and sources with memory of their own.
    Arena *arena = vesk_arena_create(16ull << 20);
    if (!arena) {
        p->message = "@host: out of memory";
        return;
    }
    ModuleRegistry reg;
    bool compiles = false, saved = true;
    HostLiterals found{};
    if (vesk_registry_init(&reg, arena, nullptr, p->path.c_str(), outer->include_paths, outer->include_count, nullptr,
                           nullptr)) {
        ComptimeHost host;
        HostInstall pushed = install_host(&reg, &host);
        saved = pushed != HOST_FAILED;
        compiles = saved && host_program_compiles(&reg);
        // Literals are gathered even when the program does not compile: the functions of modules
        // that were parsed can still name host modules, and then no message about the compile is
        // given.
        for (u32 o = 0; o < reg.order_count; o++) {
            const AstModule *m = reg.modules[reg.order[o]].ast;
            for (const AstFn *f = m ? m->functions : nullptr; f; f = f->next)
                if (f->body && f->body->kind == STMT_BLOCK)
                    find_host_literals(f->body->block.stmts, found.names, found.name_lens, found.ifaces, found.iface_lens,
                                       &found.count);
        }
        if (found.count) {
            char fault[1024];
            p->sources = vesk_host_sources_make(found.names, found.name_lens, found.ifaces, found.iface_lens, found.count,
                                                fault, sizeof fault);
            if (!p->sources) {
                // The generator names the module, then on the next line what did not read.
                std::string why = fault;
                // The first line break becomes ": ", so "gfx\n2:5: a parse error" reads "gfx: 2:5:
                // a parse error". A generation that ran out of memory leaves the fault empty, and
                // then the parentheses are left out.
                size_t cut = why.find('\n');
                if (cut != std::string::npos) why.replace(cut, 1, ": ");
                p->message = "@host: " + p->path + "'s host modules' interfaces do not read";
                if (!why.empty()) p->message += " (" + why + ")";
            }
        }
        remove_host(pushed);
    }
    // With literals found, the branch above has already set either sources or a message, so this
    // covers a failed host install and an empty result.
    if (!saved)
        p->message = "@host: out of memory";
    else if (!found.count)
        p->message = compiles ? "@host: " + p->path + " calls no vm.host"
                              : "@host: " + p->path + " does not compile, so its host modules are unknown here (vesk check it)";
    vesk_arena_destroy(arena);
}

// The host program of a path, built again when its file's modification time changed.
HostProgram *host_game_of(const ModuleRegistry *reg, const char *path) {
    i64 stamp = vesk_file_mtime(path);
    HostProgram *p = g_host_games.first;
    while (p && p->path != path) p = p->next;
    // Two negative stamps match as well, so a file that stays absent keeps its message and its
    // warned mark.
    if (p && p->stamp == stamp) return p;
    if (p) {
        // The node itself is kept because module records hold its address in host_program; its
        // contents are replaced.
        vesk_host_sources_free(p->sources);
        p->sources = nullptr;
        p->message.clear();
        p->warned = false;
        p->stamp = stamp;
    } else {
        p = new HostProgram{path, stamp, nullptr, {}, false, g_host_games.first};
        g_host_games.first = p;
    }
    if (stamp < 0) p->message = std::string("@host: there is no file ") + path;
    else build_host_program(p, reg);
    return p;
}

// A new in-memory record of a module given as text, parsed; -1 after reporting a failure.
i32 text_module(ModuleRegistry *reg, AstImport *imp, const char *path, u32 path_len, const char *text, u64 len) {
    if (reg->count >= MAX_MODULES) {
        char message[128];
        std::snprintf(message, sizeof message, "too many modules (max %d): a program holds at most %d modules; join some into one", int(MAX_MODULES), int(MAX_MODULES));
        reg->message = "too many modules";
        reg_report(reg, imp->pos, message);
        return -1;
    }
    SourceText source{path, text, len};
    // A null path means that the caller's arena copy failed. The tree is made before a record is
    // taken, so a failure leaves the registry's count as it was.
    AstModule *tree = path ? vesk_read_module(reg->arena, &source, nullptr, reg->diag, reg->diag_user) : nullptr;
    if (tree && !vesk_localize_module(reg->arena, tree, reg->diag, reg->diag_user)) tree = nullptr;
    if (!tree) {
        reg->message = path ? "parse failed" : "out of memory";
        if (!path) reg_report(reg, imp->pos, "out of memory");
        return -1;
    }
    u32 t = reg->count++;
    ModuleRecord &r = reg->modules[t];
    r.path = path;
    r.path_len = path_len;
    r.import_name = imp->local;
    r.import_name_len = imp->local_len;
    r.optional_only = imp->optional;
    r.first_importer = imp;
    r.in_memory = 1;
    r.ast = tree;
    r.parsed = 1;
    return i32(t);
}

i32 in_memory_record(const ModuleRegistry *reg, const char *path) {
    for (u32 k = 0; k < reg->count; k++)
        if (reg->modules[k].in_memory && reg->modules[k].path && std::strcmp(reg->modules[k].path, path) == 0)
            return i32(k);
    return -1;
}

const char kSerialPath[] = "host:__serial";

// The placeholder of an unknown host module: an empty in-memory module, one per local name.
i32 placeholder(ModuleRegistry *reg, AstImport *imp) {
    // Marked before anything can fail, so the import counts as unresolved even when no record can
    // be made.
    imp->unresolved = IMPORT_HOST_UNKNOWN;
    reg->host_unknown = 1;
    char name[300];
    int n = std::snprintf(name, sizeof name, "host-unknown:%.*s", int(imp->local_len), imp->local);
    // The prefix takes 13 of the 299 usable bytes, so a local name is cut after 286 bytes; names
    // alike up to there share one placeholder.
    if (n < 0 || n >= int(sizeof name)) n = int(sizeof name) - 1;
    i32 known = in_memory_record(reg, name);
    if (known >= 0) return known;
    return text_module(reg, imp, arena_text(reg->arena, name, u64(n)), u32(n), "", 0);
}

// A host module of the program, as the script imports it: its record, found or made.
i32 host_module(ModuleRegistry *reg, AstImport *imp, HostProgram *p, const char *path, const char *text, u64 len) {
    i32 known = in_memory_record(reg, path);
    if (known >= 0) return known;
    // The tree points into its text, which must outlive a rebuild of the program's sources.
    const char *name = arena_text(reg->arena, path, std::strlen(path));
    text = arena_text(reg->arena, text, len);
    if (!name || !text) {
        reg->message = "out of memory";
        reg_report(reg, imp->pos, "out of memory");
        return -1;
    }
    i32 t = text_module(reg, imp, name, u32(std::strlen(name)), text, len);
    if (t < 0) return t;
    // Imports inside this generated module are then resolved against the same program, where
    // host-types modules can be found too.
    reg->modules[t].host_program = p;
    reg->modules[t].ast->host_module = 1;
    return t;
}

}  // namespace

void find_host_literals(const AstStmt *first, const char **names, u32 *name_lens, const char **ifaces, u64 *iface_lens,
                        u32 *count) {
    for (const AstStmt *s = first; s; s = s->next) {
        if (s->kind == STMT_LET || s->kind == STMT_VAR) {
            const AstLetStmt &l = s->kind == STMT_LET ? s->let : s->var;
            if (l.init) host_literal(l.init, names, name_lens, ifaces, iface_lens, count);
        } else if (s->kind == STMT_BLOCK) {
            find_host_literals(s->block.stmts, names, name_lens, ifaces, iface_lens, count);
        }
    }
}

void host_literal(const AstExpr *e, const char **names, u32 *name_lens, const char **ifaces, u64 *iface_lens,
                  u32 *count) {
    // The caller's arrays need room for kMaxHostLiterals entries; literals past that are dropped
    // without a message.
    if (e->kind != EXPR_STRUCT_LIT || *count >= kMaxHostLiterals) return;
    const AstExpr *name = nullptr, *api = nullptr;
    for (u32 i = 0; i < e->struct_lit.field_count; i++) {
        const AstFieldInit &f = e->struct_lit.fields[i];
        std::string_view n(f.name, f.name_len);
        if (n == "name") name = f.value;
        else if (n == "api") api = f.value;
    }
    // The values are taken from the tree and not computed, so a name or api built by an expression
    // does not count. When a field is repeated, the last one is used.
    if (!name || !api || name->kind != EXPR_STRING || api->kind != EXPR_STRING) return;
    names[*count] = name->string_lit.text;
    name_lens[*count] = name->string_lit.text_len;
    ifaces[*count] = api->string_lit.text;
    iface_lens[*count] = api->string_lit.text_len;
    (*count)++;
}

i32 check_host_import(ModuleRegistry *reg, u32 importer, AstImport *imp) {
    ModuleRecord *r = &reg->modules[importer];
    const AstModule *m = r->ast;
    HostProgram *p = r->host_program;
    // True when the importer is itself a generated host module; it then needs no @host attribute
    // of its own and may reach host-types modules.
    bool from_host_module = p != nullptr;
    if (!p) {
        if (!m->host || !r->path) return placeholder(reg, imp);
        const char *file = resolve_import_path(reg->arena, r->path, m->host, m->host_len);
        if (file) {
            p = host_game_of(reg, file);
        } else {
            // This shared record keeps an empty path, which tells the test below to mark the
            // importing module instead of the program.
            p = &g_missing_host;
            p->message = "@host: there is no file " + std::string(m->host, m->host_len);
        }
        r = &reg->modules[importer];
    }
    // A program's problem is told once; a missing file, once to every module that names it.
    if (!p->sources && !p->message.empty() && !p->warned && (!p->path.empty() || !r->host_warned)) {
        host_warning(reg, m->host_at, p->message.c_str());
        if (!p->path.empty()) p->warned = true;
        else r->host_warned = 1;
    }
    const char *text, *path;
    u64 len;
    if (!vesk_host_sources_find(p->sources, imp->local, imp->local_len, from_host_module, &text, &len, &path)) {
        // Without sources, the program's own message is the one to show; unknown imports of a
        // generated module stay silent.
        if (p->sources && !from_host_module) {
            std::string message = "'" + std::string(imp->local, imp->local_len) + "' is not a host module of " + p->path +
                                  ": unknown here";
            host_warning(reg, imp->pos, message.c_str());
        }
        return placeholder(reg, imp);
    }
    return host_module(reg, imp, p, path, text, len);
}

bool is_serial_import(const AstImport *imp) {
    // The length is tested before memcmp reads eight bytes, and the origin keeps a script's own
    // import of that name apart.
    return imp->host && imp->origin == IMPORT_INJECTED && imp->local_len == 8 && std::memcmp(imp->local, "__serial", 8) == 0;
}

void inject_serial_import(ModuleRegistry *reg, u32 module) {
    AstModule *m = reg->modules[module].ast;
    if (!m->components) return;
    bool host = false;
    for (const AstImport *i = m->imports; i; i = i->next) {
        if (is_serial_import(i)) return;
        if (i->host) host = true;
    }
    if (!host) return;
    prepend_serial_import(reg->arena, m);  // the arena's failure is reported when the compile ends
}

bool prepend_serial_import(Arena *arena, AstModule *m) {
    AstImport *imp = vesk_arena_new<AstImport>(arena);
    if (!imp) return false;
    imp->pos = m->components->pos;
    imp->origin = IMPORT_INJECTED;
    imp->host = 1;
    imp->local = "__serial";
    imp->local_len = 8;
    imp->path = "host";
    imp->path_len = 4;
    // Linked in once the node is filled, so a failed allocation leaves the import list as it was.
    // The texts are literals and need no arena copy.
    imp->next = m->imports;
    m->imports = imp;
    return true;
}

i32 serial_module(ModuleRegistry *reg, AstImport *imp) {
    i32 known = in_memory_record(reg, kSerialPath);
    if (known >= 0) return known;
    u64 len = 0;
    // The text and the path are static, so unlike in host_module no arena copy is made. The path
    // length passed below is 13, without the closing zero.
    const char *text = vesk_host_serial_source(&len);
    i32 t = text_module(reg, imp, kSerialPath, u32(sizeof kSerialPath - 1), text, len);
    if (t >= 0) reg->modules[t].ast->host_module = 1;
    return t;
}
