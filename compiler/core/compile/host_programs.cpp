#include "host_programs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/read_file.h"
#include "front/platform.h"
#include "front/src_paths.h"

namespace {

// One @host program, kept while its file keeps its modification time. Its host modules come
// from running it at compile time, which this build cannot do: such a program is reported as
// one that does not compile, so its scripts are checked against placeholders.
struct HostProgram {
    std::string path;
    i64 stamp;        // the file's modification time when it was judged; negative: no file
    char message[240];  // why there are no host sources
    bool warned;
};

// Per thread: two checks on two threads each warn about their own programs.
thread_local std::vector<HostProgram> g_host_games;

HostProgram *host_game_of(const char *path) {
    i64 stamp = vesk_file_mtime(path);
    HostProgram *p = nullptr;
    for (HostProgram &g : g_host_games)
        if (g.path == path) p = &g;
    if (p && p->stamp == stamp) return p;
    if (!p) {
        g_host_games.push_back(HostProgram{path, stamp, {}, false});
        p = &g_host_games.back();
    }
    p->stamp = stamp;
    p->warned = false;
    if (stamp < 0) std::snprintf(p->message, sizeof p->message, "@host: there is no file %s", path);
    else
        std::snprintf(p->message, sizeof p->message,
                      "@host: %s does not compile, so its host modules are unknown here (vesk check it)", path);
    return p;
}

void host_warning(const ModuleRegistry *reg, SrcPos pos, const char *text) {
    if (!reg->diag) return;
    const char *copy = arena_text(reg->arena, text, std::strlen(text));
    if (!copy) return;
    Diag d{};
    d.severity = DIAG_WARNING;
    d.pos = pos;
    d.path = vesk_arena_pos_path(reg->arena, pos);
    d.message = copy;
    reg->diag(&d, reg->diag_user);
}

// A new in-memory record of a module given as text, parsed; -1 after reporting a failure.
i32 text_module(ModuleRegistry *reg, AstImport *imp, const char *path, u32 path_len, const char *text, u64 len) {
    if (reg->count >= MAX_MODULES) {
        char message[96];
        std::snprintf(message, sizeof message, "too many modules (max %d); increase MAX_MODULES", int(MAX_MODULES));
        reg->message = "too many modules";
        reg_report(reg, imp->pos, message);
        return -1;
    }
    SourceText source{path, text, len};
    AstModule *tree = path ? vesk_read_module(reg->arena, &source, nullptr, reg->diag, reg->diag_user) : nullptr;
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
    imp->unresolved = IMPORT_HOST_UNKNOWN;
    reg->host_unknown = 1;
    char name[300];
    int n = std::snprintf(name, sizeof name, "host-unknown:%.*s", int(imp->local_len), imp->local);
    if (n < 0 || n >= int(sizeof name)) n = int(sizeof name) - 1;
    i32 known = in_memory_record(reg, name);
    if (known >= 0) return known;
    return text_module(reg, imp, arena_text(reg->arena, name, u64(n)), u32(n), "", 0);
}

}  // namespace

i32 check_host_import(ModuleRegistry *reg, u32 importer, AstImport *imp) {
    ModuleRecord *r = &reg->modules[importer];
    const AstModule *m = r->ast;
    if (!m->host || !r->path || r->in_memory) return placeholder(reg, imp);
    const char *file = resolve_import_path(reg->arena, r->path, m->host, m->host_len);
    if (!file) {
        // A missing file is told to every module that names it.
        if (!r->host_warned) {
            char message[1200];
            std::snprintf(message, sizeof message, "@host: there is no file %.*s", int(m->host_len), m->host);
            host_warning(reg, m->host_at, message);
            r->host_warned = 1;
        }
        return placeholder(reg, imp);
    }
    HostProgram *p = host_game_of(file);
    if (!p->warned) {
        host_warning(reg, m->host_at, p->message);
        p->warned = true;
    }
    return placeholder(reg, imp);
}

bool is_serial_import(const AstImport *imp) {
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
    AstImport *imp = vesk_arena_new<AstImport>(reg->arena);
    if (!imp) return;  // the arena's failure is reported when the compile ends
    imp->pos = m->components->pos;
    imp->origin = IMPORT_INJECTED;
    imp->host = 1;
    imp->local = "__serial";
    imp->local_len = 8;
    imp->path = "host";
    imp->path_len = 4;
    imp->next = m->imports;
    m->imports = imp;
}

i32 serial_module(ModuleRegistry *reg, AstImport *imp) {
    i32 known = in_memory_record(reg, kSerialPath);
    if (known >= 0) return known;
    u64 len = 0;
    const char *text = vesk_host_serial_source(&len);
    i32 t = text_module(reg, imp, kSerialPath, u32(sizeof kSerialPath - 1), text, len);
    if (t >= 0) reg->modules[t].ast->host_module = 1;
    return t;
}
