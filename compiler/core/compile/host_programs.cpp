#include "host_programs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/read_file.h"
#include "front/platform.h"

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
    d.message = copy;
    reg->diag(&d, reg->diag_user);
}

// The placeholder of an unknown host module: an empty in-memory module, one per local name.
i32 placeholder(ModuleRegistry *reg, AstImport *imp) {
    imp->unresolved = IMPORT_HOST_UNKNOWN;
    reg->host_unknown = 1;
    char name[300];
    int n = std::snprintf(name, sizeof name, "host-unknown:%.*s", int(imp->local_len), imp->local);
    if (n < 0 || n >= int(sizeof name)) n = int(sizeof name) - 1;
    for (u32 k = 0; k < reg->count; k++)
        if (reg->modules[k].in_memory && reg->modules[k].path && std::strcmp(reg->modules[k].path, name) == 0)
            return i32(k);
    if (reg->count >= MAX_MODULES) {
        char message[96];
        std::snprintf(message, sizeof message, "too many modules (max %d); increase MAX_MODULES", int(MAX_MODULES));
        reg->message = "too many modules";
        reg_report(reg, imp->pos, message);
        return -1;
    }
    const char *path = arena_text(reg->arena, name, u64(n));
    SourceText empty{path, "", 0};
    AstModule *tree = path ? vesk_read_module(reg->arena, &empty, nullptr, reg->diag, reg->diag_user) : nullptr;
    if (!tree) {
        reg->message = path ? "parse failed" : "out of memory";
        if (!path) reg_report(reg, imp->pos, "out of memory");
        return -1;
    }
    u32 t = reg->count++;
    ModuleRecord &r = reg->modules[t];
    r.path = path;
    r.path_len = u32(n);
    r.import_name = imp->local;
    r.import_name_len = imp->local_len;
    r.optional_only = imp->optional;
    r.first_importer = imp;
    r.in_memory = 1;
    r.ast = tree;
    r.parsed = 1;
    return i32(t);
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
