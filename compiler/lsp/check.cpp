// Checking an open document: a quick parse of its code region alone, and when that finds no
// error, the whole program checked as `vesk check` checks it, through the road every command
// takes, with every open document read in place of its file. Diagnostics of other files move
// onto the import line of the document that leads to them.
#include "check.h"

#include <cstdlib>
#include <cstring>

#include "compile/entry.h"
#include "diagnostics.h"
#include "documents.h"
#include "files.h"
#include "front/compile_target.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/srcmgr.h"
#include "front/targets.h"
#include "paths.h"
#include "positions.h"
#include "transport.h"
#include "workspace.h"

namespace {

constexpr u64 kQuickArena = 256 << 10;     // the quick parse's first chunk; it grows on demand
constexpr u64 kResolverArena = 256 << 10;
constexpr u32 kImportMemo = 16;            // files whose leading import one check remembers

// Which import of the document leads to each file re-homed so far in one check.
struct ImportMemo {
    const char *paths[kImportMemo];  // the full list's copies, alive through the check
    const AstImport *imports[kImportMemo];
    u32 count;
};

// Where the document's diagnostics of other files go.
struct Rehome {
    LspServer *s;
    const LspDoc *doc;
    const AstModule *module;  // the quick parse's, or null
    const char *const *dirs;  // the search directories
    u32 dir_count;
    ImportMemo memo;
};

AstModule *parse_document(const char *name, const char *text, u64 len, Arena *arena, LspDiagList *list) {
    SourceText source{name, text, len};
    RegionList regions;
    if (vesk_split_regions(&source, &regions, diag_collect, list) != 0) return nullptr;
    if (!regions.count || !regions.regions[0].len) return nullptr;
    Scanner *scanner = vesk_code_scanner(arena, name, regions);
    return scanner ? vesk_parse(arena, scanner, diag_collect, list) : nullptr;
}

// The import of the document whose module reaches the file: the first eligible one when none
// does, null when the document has no eligible import.
const AstImport *leading_import(Rehome *h, const char *file) {
    for (u32 i = 0; i < h->memo.count; i++)
        if (lsp_same_path(h->memo.paths[i], file)) return h->memo.imports[i];
    if (!h->module) return nullptr;
    Arena *arena = vesk_arena_create(kResolverArena);
    Resolver *r = arena ? vesk_resolver_create(arena) : nullptr;
    for (u32 i = 0; r && i < h->dir_count; i++) vesk_resolver_add_path(r, h->dirs[i]);
    const AstImport *fallback = nullptr, *found = nullptr;
    for (const AstImport *imp = h->module->imports; r && imp && !found; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE || imp->optional || imp->host || !imp->pos.line) continue;
        if (!fallback) fallback = imp;
        const void *hash = std::memchr(imp->path, '#', imp->path_len);
        u32 n = hash ? u32(static_cast<const char *>(hash) - imp->path) : imp->path_len;
        const char *resolved = vesk_resolve_relative(r, h->doc->path, imp->path, n);
        if (resolved && file_reaches(r, resolved, file)) found = imp;
    }
    vesk_arena_destroy(arena);
    const AstImport *answer = found ? found : fallback;
    if (h->memo.count < kImportMemo) {
        h->memo.paths[h->memo.count] = file;
        h->memo.imports[h->memo.count++] = answer;
    }
    return answer;
}

// The first and one past the last byte of a line that is not a space, a tab or a carriage
// return, as 1-based columns (a blank line gives 1 and 1).
void line_span(const LspDoc *d, u32 line, u32 *col, u32 *end) {
    u64 start = line_offset(d->text, d->length, d->stamp, line) + (line == 1 ? vesk_bom_len(d->text, d->length) : 0);
    u64 stop = start;
    while (stop < d->length && d->text[stop] != '\n') stop++;
    u64 a = start, b = stop;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (a < b && blank(d->text[a])) a++;
    while (b > a && blank(d->text[b - 1])) b--;
    *col = a < b ? u32(a - start + 1) : 1;
    *end = a < b ? u32(b - start + 1) : 1;
}

// A diagnostic of another file, on the document's import line that leads to it.
void rehome(Rehome *h, LspDiagList *list, const Diag *e) {
    const char *file = e->path;  // the full list's copy, alive through the check
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    strbuf message{};
    strbuf_appendf(&message, "in %s:%u: %s", base, e->pos.line, e->message);
    Diag moved = *e;
    moved.path = h->doc->path;
    moved.pos.line = 1;
    moved.pos.col = 1;
    u32 end = 0;
    if (const AstImport *imp = leading_import(h, file)) {
        moved.pos.line = imp->pos.line;
        line_span(h->doc, imp->pos.line, &moved.pos.col, &end);
    }
    u32 i = list->count;
    lsp_diag_add(list, &moved, message.failed ? e->message : message.text);
    strbuf_free(&message);
    if (list->count == i) return;
    list->end_cols[i] = end;
    if (!h->s->related_info || !e->pos.line) return;
    strbuf uri{};
    char *related = path_to_uri(file, &uri) ? uri.text : nullptr;
    if (!related) strbuf_free(&uri);
    u64 n = std::strlen(e->message);
    char *text = static_cast<char *>(std::malloc(n + 1));
    if (!related || !text) {
        std::free(related);
        std::free(text);
        return;
    }
    std::memcpy(text, e->message, n + 1);
    list->related_uris[i] = related;
    list->related_messages[i] = text;
    list->related_lines[i] = e->pos.line - 1;
    list->related_starts[i] = 0;
    list->related_ends[i] = 1;
    u64 len = 0;
    char *other = e->pos.col ? read_file_contents(file, &len) : nullptr;
    if (other) {
        list->related_starts[i] = lsp_client_col(other, len, 0, e->pos.line, e->pos.col);
        list->related_ends[i] = lsp_client_col_after(other, len, 0, e->pos.line, e->pos.col);
        std::free(other);
    }
}

// The program's name for compile-time code: the file's base name without its extension, as
// `vesk check` gives it.
void set_program_of(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    u64 len = std::strlen(base);
    const char *dot = std::strrchr(base, '.');
    if (dot && dot != base) len = u64(dot - base);
    vesk_comptime_set_program(base, u32(len < 255 ? len : 255));
}

// The whole program around the document, its diagnostics replacing the quick parse's.
void full_check(LspServer *s, LspDoc *d, const AstModule *quick, LspDiagList *list) {
    LspDiagList *full = lsp_diag_list_new();
    if (!full) {
        lsp_log(s, "out of memory: %s is checked for its syntax only", d->uri);
        return;
    }
    const char **dirs = nullptr;
    u32 dir_count = search_paths(s, d->path, d->text, d->length, quick, &dirs);
    set_program_of(d->path);
    RootInput in{};
    in.path = d->path;
    in.text = d->text;
    in.len = d->length;
    in.include_paths = dirs;
    in.include_count = dir_count;
    in.target = kHostTarget;
    in.platform = 1;
    in.tests = 1;
    in.keep_going = 1;
    in.diag = diag_collect;
    in.user = full;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    compile_for_vm(&in, &arena, &root);
    vesk_comptime_set_program(nullptr, 0);
    lsp_diag_clear(list);
    Rehome h{s, d, quick, dirs, dir_count, {}};
    for (u32 i = 0; i < full->count; i++) {
        Diag e = full->entries[i];
        if (!e.path || lsp_same_path(e.path, d->path)) {
            e.path = d->path;
            lsp_diag_add(list, &e, nullptr);
        } else {
            rehome(&h, list, &e);
        }
    }
    list->dropped += full->dropped;
    list->dropped_error |= full->dropped_error;
    vesk_arena_destroy(arena);
    std::free(dirs);
    lsp_diag_list_free(full);
}

// Columns into client units, the error count, and the notification.
void publish(LspServer *s, LspDoc *d, LspDiagList *list) {
    d->error_count = list->dropped_error;
    for (u32 i = 0; i < list->count; i++) {
        Diag &e = list->entries[i];
        if (e.severity == DIAG_ERROR) d->error_count++;
        if (!e.pos.line || !e.pos.col) {
            list->end_cols[i] = 0;
            continue;
        }
        u32 end = list->end_cols[i];
        list->end_cols[i] = end > e.pos.col ? lsp_client_col(d->text, d->length, d->stamp, e.pos.line, end)
                                            : lsp_client_col_after(d->text, d->length, d->stamp, e.pos.line, e.pos.col);
        e.pos.col = lsp_client_col(d->text, d->length, d->stamp, e.pos.line, e.pos.col) + 1;
    }
    lsp_send_diagnostics(s, d->uri, d->version, list);
}

// The paths the check read become the document's import list, all but its own.
void keep_imports(LspDoc *d) {
    u32 count = 0;
    char **paths = recording_end(&count);
    if (!count) return;
    u32 kept = 0;
    for (u32 i = 0; i < count; i++) {
        if (d->path && lsp_same_path(paths[i], d->path)) std::free(paths[i]);
        else paths[kept++] = paths[i];
    }
    for (u32 i = 0; i < d->import_count; i++) std::free(d->import_paths[i]);
    std::free(d->import_paths);
    d->import_paths = paths;
    d->import_count = kept;
}

}  // namespace

void check_document(LspServer *s, const char *uri, u8 warm) {
    LspDoc *d = lsp_doc_store_get(&s->documents, uri);
    if (!d) return;
    recording_begin();
    LspDiagList *list = lsp_diag_list_new();
    if (!list) {
        lsp_log(s, "out of memory: %s is not checked", uri);
    } else if (d->length > kVeskSourceMax) {
        // As `vesk check` refuses such a file.
        char message[1200];
        vesk_read_problem(VESK_READ_TOO_LARGE, d->path ? d->path : uri, message, sizeof message);
        Diag e{};
        e.severity = DIAG_ERROR;
        lsp_diag_add(list, &e, message);
        publish(s, d, list);
    } else {
        Arena *quick = vesk_arena_create(kQuickArena);
        // Named by its path, which messages that name the file show as `vesk check` does.
        const char *name = d->path ? d->path : uri;
        AstModule *module = quick ? parse_document(name, d->text, d->length, quick, list) : nullptr;
        bool parsed = !lsp_diag_has_error(list);
        if (!parsed) log_to_file(s, "the facts of a document that does not parse are not recovered in this build");
        // A document without a file has nothing beside it to read: its syntax is checked alone.
        if (parsed && !d->path) lsp_log(s, "%.200s names no file: it is checked for its syntax only", uri);
        else if (parsed) full_check(s, d, module, list);
        publish(s, d, list);
        vesk_arena_destroy(quick);
    }
    lsp_diag_list_free(list);
    keep_imports(d);
    if (warm) log_to_file(s, "no warm check session is kept in this build");
}
