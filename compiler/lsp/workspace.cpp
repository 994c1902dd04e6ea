// The workspace and the import graph.
#include "workspace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "documents.h"
#include "front/ast.h"
#include "files.h"
#include "front/platform.h"
#include "front/read_file.h"
#include "paths.h"
#include "server.h"
#include "transport.h"

namespace {

// Finds the directories a document's imports resolve in, and the open documents a changed file
// touches. A search fixes the workspace root, relists its ".vesk" files if the kept list is stale
// or belongs to another root, then follows imports breadth first from the document, adding a
// directory for a name that resolves nowhere else. The file list (`ws`) outlives a search, while
// the search state (`disc`) lasts until the next one. Both are file-level state that the callbacks
// read and change, so two searches must not overlap. Scanned import names go to a callback, which
// either drives this discovery or collects files for the reachability walk.
constexpr u32 kPath = 1024;
constexpr u32 kWsFilesMax = 8000;   // files the workspace list holds
constexpr u32 kWsFilesStep = 256;   // its growth
// The root's listing has depth 0. A directory met in a listing of depth 9 is still listed, at
// depth 10, but the directories inside that one are skipped.
constexpr u32 kWsDepthMax = 9;      // the deepest listing that still descends
constexpr u32 kScanFilesMax = 128;  // files the import discovery follows
// Bounds the files looked at, not the list: one file's imports may push the list past this number,
// and the entries beyond it are not compared with the target.
constexpr u32 kReachMax = 1024;     // files file_reaches follows
constexpr u32 kImportNameMax = 200;
constexpr u64 kScanArena = 256 << 10;
constexpr u64 kResolverArena = 64 << 10;
const char kT0[] = "@profile(t0)";

// The ".vesk" files under the workspace root.
struct Workspace {
    u8 built;         // the list holds the files of root
    char root[kPath];
    char **files;     // heap paths, backslashes made slashes
    u32 count;
};

// Survives from one search to the next; it is rebuilt only when `built` is 0 or the root differs.
Workspace ws;

// What a search of a document's directories found, rebuilt by every search_paths.
struct Discovery {
    LspServer *server;
    const char *scanning;     // the file whose imports are being read
    u8 t0;                    // that file is marked t0
    // Allocated once at full size and not grown, so `scanning` can point into it while more files
    // are appended.
    char (*todo)[kPath];      // files still to scan (heap, kScanFilesMax)
    u32 todo_count;
    char (*dirs)[kPath];      // directories of modules found in the workspace (heap)
    u8 *first;                // per directory: 1 searched before the standard library
    u32 dir_count;
    u32 dir_cap;
};

Discovery disc;

struct ScanContext {
    const char *dir;
    u32 depth;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Folds ASCII letters and backslashes only, so bytes above 127 must match exactly.
char fold(char c) { return c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

void slashes(char *p) {
    for (; *p; p++)
        if (*p == '\\') *p = '/';
}

void ws_drop_files() {
    for (u32 i = 0; i < ws.count; i++) std::free(ws.files[i]);
    std::free(ws.files);
    ws.files = nullptr;
    ws.count = 0;
}

// Called back for each directory entry; it recurses through vesk_list_dir, with `user` carrying
// the directory and its depth. Once the list is full, further entries are passed over.
void ws_scan_entry(const char *name, bool is_dir, bool is_reparse, void *user) {
    const auto *ctx = static_cast<const ScanContext *>(user);
    if (ws.count >= kWsFilesMax) return;
    char path[kPath];
    int n = std::snprintf(path, sizeof path, "%s/%s", ctx->dir, name);
    // A path that does not fit is skipped, since a shortened one would name some other file.
    if (n < 0 || n >= int(sizeof path)) return;
    if (is_dir) {
        // Links are never followed, so that a link loop cannot make the scan loop.
        if (name[0] == '.' || std::strcmp(name, "node_modules") == 0 || std::strcmp(name, "out") == 0 || is_reparse ||
            ctx->depth > kWsDepthMax)
            return;
        // `inner` borrows this frame's `path`, which stays alive because the nested listing ends
        // before the frame does.
        ScanContext inner{path, ctx->depth + 1};
        vesk_list_dir(path, ws_scan_entry, &inner);
        return;
    }
    u64 len = std::strlen(name);
    // At least 6 bytes, so a file named just ".vesk", with no module name before the extension, is
    // left out.
    if (len < 6 || std::memcmp(name + len - 5, ".vesk", 5) != 0) return;
    // Capacity is not stored but follows from the count: at 0, 256, 512 and so on the block is
    // full and grows by 256. This holds only while entries are appended one at a time and not
    // removed singly.
    if (ws.count % kWsFilesStep == 0) {
        void *grown = std::realloc(ws.files, (u64(ws.count) + kWsFilesStep) * sizeof(char *));
        if (!grown) return;
        ws.files = static_cast<char **>(grown);
    }
    char *copy = static_cast<char *>(std::malloc(u64(n) + 1));
    if (!copy) return;
    std::memcpy(copy, path, u64(n) + 1);
    // discover_in_workspace matches names with a leading "/", so backslashes must be gone from the
    // stored path.
    slashes(copy);
    ws.files[ws.count++] = copy;
}

// The root is kept as given, for search_paths to compare with the next document's root. The list
// counts as built even if it was cut short by a limit or a failed allocation.
void ws_scan(const char *root) {
    ws_drop_files();
    std::snprintf(ws.root, sizeof ws.root, "%s", root);
    ScanContext ctx{ws.root, 0};
    vesk_list_dir(ws.root, ws_scan_entry, &ctx);
    ws.built = 1;
}

// A resolver over the search order of the discovery so far, in the arena.
Resolver *discovery_resolver(Arena *arena) {
    Resolver *r = vesk_resolver_create(arena);
    LspServer *s = disc.server;
    for (u32 i = 0; r && i < s->include_count; i++) vesk_resolver_add_path(r, s->include_paths[i]);
    for (u32 i = 0; r && i < disc.dir_count; i++)
        if (disc.first[i]) vesk_resolver_add_path(r, disc.dirs[i]);
    if (r && s->stdlib[0]) vesk_resolver_add_path(r, s->stdlib);
    for (u32 i = 0; r && i < disc.dir_count; i++)
        if (!disc.first[i]) vesk_resolver_add_path(r, disc.dirs[i]);
    return r;
}

bool todo_listed(const char *path) {
    for (u32 i = 0; i < disc.todo_count; i++)
        if (lsp_same_path(disc.todo[i], path)) return true;
    return false;
}

void todo_add(const char *path) {
    // The duplicate test is what ends an import cycle. Past the limit a file is dropped silently:
    // its directory may still be searched, but its own imports are not followed.
    if (disc.todo_count >= kScanFilesMax || todo_listed(path)) return;
    std::snprintf(disc.todo[disc.todo_count++], kPath, "%s", path);
}

// `dir` need not end at `len`. A directory counts as a duplicate only with the same `first`, so
// one directory can stand both before and after the standard library.
void dir_add(const char *dir, u64 len, u8 first) {
    for (u32 i = 0; i < disc.dir_count; i++)
        if (disc.first[i] == first && std::strlen(disc.dirs[i]) == len && std::strncmp(disc.dirs[i], dir, len) == 0) return;
    if (disc.dir_count == disc.dir_cap) {
        u32 cap = disc.dir_cap ? disc.dir_cap * 2 : 16;
        void *dirs = std::realloc(disc.dirs, u64(cap) * kPath);
        if (!dirs) return;
        // Stored before the second allocation is tried, because the old block may be gone by now.
        // If that one fails, `dir_cap` keeps its old value and the next call grows both arrays
        // again.
        disc.dirs = static_cast<char (*)[kPath]>(dirs);
        void *first_flags = std::realloc(disc.first, cap);
        if (!first_flags) return;
        disc.first = static_cast<u8 *>(first_flags);
        disc.dir_cap = cap;
    }
    std::snprintf(disc.dirs[disc.dir_count], kPath, "%.*s", int(len), dir);
    disc.first[disc.dir_count++] = first;
}

// The offset of the last slash of the prefix two paths share (ASCII case ignored, a backslash a
// slash), or -1.
i64 shared_slash(const char *a, const char *b) {
    i64 last = -1;
    for (u64 i = 0; a[i] && b[i] && fold(a[i]) == fold(b[i]); i++)
        if (fold(a[i]) == '/') last = i64(i);
    return last;
}

// A module no search directory holds found in the workspace: the ".vesk" file of that name
// nearest the importing file; its directory is searched (before the standard library with
// `first`), and it is scanned in turn.
void discover_in_workspace(const char *name, u32 len, u8 first) {
    // Only bare names are looked up by file name; one with a separator is a path and is left
    // unresolved.
    for (u32 i = 0; i < len; i++)
        if (is_sep(name[i])) return;
    char tail[kImportNameMax + 8];
    // The leading slash makes the match a whole file name: "util" gives "/util.vesk", which
    // "myutil.vesk" does not end with.
    int tn = std::snprintf(tail, sizeof tail, "/%.*s.vesk", int(len), name);
    i64 best_score = 0;
    const char *best = nullptr;
    for (u32 i = 0; i < ws.count; i++) {
        const char *f = ws.files[i];
        u64 fn = std::strlen(f);
        if (fn < u64(tn) || std::memcmp(f + fn - u64(tn), tail, u64(tn)) != 0) continue;
        i64 score = shared_slash(f, disc.scanning) + 1;
        // A file sharing no directory still scores 1, so it beats the starting 0 and serves as a
        // last resort. On equal scores the file listed first stays.
        if (score < 1) score = 1;
        if (score > best_score) {
            best_score = score;
            best = f;
        }
    }
    if (!best) return;
    // Cuts the tail off: "/w/lib/util.vesk" has 16 bytes and the tail 10, leaving the 6 of
    // "/w/lib".
    dir_add(best, std::strlen(best) - u64(tn), first);
    todo_add(best);
}

// Takes one import of `disc.scanning`. The resolver is built afresh each time because earlier
// imports may have added directories, through which this name can now resolve.
void discover_import(const char *name, u32 len, void *) {
    if (len < 1 || len > kImportNameMax) return;
    Arena *arena = vesk_arena_create(kResolverArena);
    Resolver *r = arena ? discovery_resolver(arena) : nullptr;
    const char *found = r ? vesk_resolve_relative(r, disc.scanning, name, len) : nullptr;
    char resolved[kPath] = "";
    // Copied out before the arena that the resolver was made in is destroyed.
    if (found) std::snprintf(resolved, sizeof resolved, "%s", found);
    vesk_arena_destroy(arena);
    // Without a resolver the empty `resolved` says nothing, and must not be taken for a module
    // that was not found.
    if (!r) return;
    LspServer *s = disc.server;
    if (!resolved[0]) {
        discover_in_workspace(name, len, 0);
    } else if (s->stdlib[0] && path_under(resolved, s->stdlib)) {
        // A standard-library module is not scanned; a t0 file's import of one that is not t0 is
        // served by a workspace module of the name, ahead of the standard library.
        if (!disc.t0) return;
        u64 n = 0;
        char *text = read_file_contents(resolved, &n);
        bool t0 = text && starts_t0(text, n);
        std::free(text);
        // A standard-library file that could not be read also counts as not t0 here.
        if (!t0) discover_in_workspace(name, len, 1);
    } else {
        todo_add(resolved);
    }
}

// Frees the directory strings that the last search_paths result points to, so that result must no
// longer be used.
void disc_reset() {
    std::free(disc.todo);
    std::free(disc.dirs);
    std::free(disc.first);
    disc = Discovery{};
}

// The files file_reaches has met, the start first.
struct Reach {
    char **paths;  // heap copies
    u32 count;
    u32 cap;
    Resolver *resolver;
    const char *importer;
};

bool reach_listed(const Reach *r, const char *path) {
    for (u32 i = 0; i < r->count; i++)
        if (lsp_same_path(r->paths[i], path)) return true;
    return false;
}

// Does not look for duplicates; reach_import does so before calling. On a failed allocation the
// file is left out.
void reach_add(Reach *r, const char *path) {
    if (r->count == r->cap) {
        u32 cap = r->cap ? r->cap * 2 : 32;
        void *grown = std::realloc(r->paths, u64(cap) * sizeof(char *));
        if (!grown) return;
        r->paths = static_cast<char **>(grown);
        r->cap = cap;
    }
    u64 n = std::strlen(path);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, path, n + 1);
    r->paths[r->count++] = copy;
}

void reach_import(const char *name, u32 len, void *user) {
    auto *r = static_cast<Reach *>(user);
    if (len < 1 || len > kImportNameMax) return;
    const char *found = vesk_resolve_relative(r->resolver, r->importer, name, len);
    if (found && !reach_listed(r, found)) reach_add(r, found);
}

}  // namespace

void ws_mark_stale() { ws.built = 0; }

const char *const *workspace_files(u32 *count) {
    *count = ws.count;
    return ws.files;
}

// With "/w/src/" n drops to 6: "/w/src/a.vesk" has a separator at index 6 and passes,
// "/w/srcx/a.vesk" has an "x" there and fails. The directory itself is not under itself. An empty
// `dir` would accept a path that begins with a separator, so the callers here test for that first.
bool path_under(const char *path, const char *dir) {
    u64 n = std::strlen(dir);
    while (n && is_sep(dir[n - 1])) n--;
    u64 len = std::strlen(path);
    if (n >= len) return false;
    for (u64 i = 0; i < n; i++)
        if (fold(path[i]) != fold(dir[i])) return false;
    return is_sep(path[n]);
}

void workspace_root(const LspServer *s, const char *path, char out[1024]) {
    if (s->root[0] && path_under(path, s->root)) {
        std::snprintf(out, kPath, "%s", s->root);
        return;
    }
    char dir[kPath];
    std::snprintf(dir, sizeof dir, "%s", path);
    slashes(dir);
    if (char *slash = std::strrchr(dir, '/')) *slash = 0;
    // The fallback is written first, so both ways of leaving the loop without a ".git" keep the
    // file's own directory.
    std::snprintf(out, kPath, "%s", dir);
    char probe[kPath + 8];
    for (u32 level = 0; level < 8; level++) {
        std::snprintf(probe, sizeof probe, "%s/.git", dir);
        if (vesk_path_exists(probe)) {
            std::snprintf(out, kPath, "%s", dir);
            return;
        }
        char *slash = std::strrchr(dir, '/');
        // Stops before the top: "/w/a/x.vesk" probes "/w/a" and "/w", but not "/".
        if (!slash || slash == dir) return;
        *slash = 0;
    }
}

// Reads tokens rather than parsing, so text with syntax errors still yields its imports. The names
// passed to `fn` are not NUL-terminated, and point into token text that callbacks should copy if
// they keep it.
void scan_imports(const char *path, const char *text, u64 len, ImportNameFn fn, void *user) {
    SourceText source{path, text, len};
    RegionList regions;
    if (vesk_split_regions(&source, &regions, nullptr, nullptr) != 0 || !regions.count || !regions.regions[0].len) return;
    Arena *arena = vesk_arena_create(kScanArena);
    Scanner *sc = arena ? vesk_code_scanner(arena, path, regions) : nullptr;
    Token t;
    bool have = false;
    while (sc) {
        // `have` means `t` already holds a token the inner loop read too far, which must be looked
        // at before the next is fetched.
        if (!have) t = vesk_scanner_next(sc);
        have = false;
        if (t.type == TOK_EOF) break;
        if (t.type != TOK_KW_IMPORT) continue;
        Token first{};
        for (u32 k = 0;; k++) {
            Token u = vesk_scanner_next(sc);
            if (k == 0) first = u;
            if (u.type == TOK_STRING_LIT) {
                if (u.len >= 2) {
                    const char *body = u.text + 1;
                    u32 n = u.len - 2;
                    // The literal "ui#Button" has 11 bytes with its quotes: n is 9, the "#" is at
                    // 2, and `fn` gets "ui". An empty literal gives length 0, which both callbacks
                    // here ignore.
                    const void *hash = std::memchr(body, '#', n);
                    fn(body, hash ? u32(static_cast<const char *>(hash) - body) : n, user);
                }
                break;
            }
            if (u.type == TOK_SEMICOLON) {
                // The first token after the keyword is the module, so "import name as x;" reports
                // `name`.
                if (first.type == TOK_IDENT) fn(first.text, first.len, user);
                break;
            }
            if (u.type == TOK_KW_IMPORT || u.type == TOK_EOF) {
                // An unfinished import ends at the next one. That keyword is handed back to the
                // outer loop, so the import being typed does not swallow the one after it; the end
                // of the text is handed back the same way and ends the scan.
                t = u;
                have = true;
                break;
            }
        }
    }
    vesk_arena_destroy(arena);
}

bool starts_t0(const char *text, u64 len) {
    u64 i = 0;
    while (i < len) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            i++;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '/') {
            while (i < len && text[i] != '\n') i++;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < len && !(text[i] == '*' && text[i + 1] == '/')) i++;
            // In an unclosed comment this steps past `len`.
            i += 2;
        } else {
            break;
        }
    }
    // `i < len` must come first: the subtraction is unsigned and would wrap to a huge value when
    // `i` is past the end.
    return i < len && len - i >= sizeof kT0 - 1 && std::memcmp(text + i, kT0, sizeof kT0 - 1) == 0;
}

namespace {

// Calls fn for each import a parsed module holds as scan_imports finds it in the module's text:
// a path up to a "#", or the local name of a host import ("import name from host;").
void module_imports(const AstModule *module, ImportNameFn fn, void *user) {
    for (const AstImport *imp = module->imports; imp; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE || imp->optional) continue;
        if (imp->host) {
            fn(imp->local, imp->local_len, user);
            continue;
        }
        const void *hash = std::memchr(imp->path, '#', imp->path_len);
        fn(imp->path, hash ? u32(static_cast<const char *>(hash) - imp->path) : imp->path_len, user);
    }
}

}  // namespace

u32 search_paths(LspServer *s, const char *path, const char *text, u64 len, const AstModule *module, const char ***out) {
    *out = nullptr;
    // Comes first because the callbacks append to this state; it also ends the life of the
    // previous result's strings.
    disc_reset();
    disc.server = s;
    char root[kPath];
    workspace_root(s, path, root);
    if (!ws.built || !lsp_same_path(ws.root, root)) ws_scan(root);
    disc.todo = static_cast<char (*)[kPath]>(std::malloc(u64(kScanFilesMax) * kPath));
    // If the work list cannot be made, discovery is skipped and the result still has the include
    // paths and the standard library.
    if (disc.todo) {
        disc.scanning = path;
        disc.t0 = starts_t0(text, len);
        if (module) module_imports(module, discover_import, nullptr);
        else scan_imports(path, text, len, discover_import, nullptr);
        // The count is read anew on each pass, as scanning a file may append more. The document's
        // text comes from the caller, these files' from disk; an import leading back to the
        // document queues its disk copy once.
        for (u32 i = 0; i < disc.todo_count; i++) {
            u64 n = 0;
            char *body = read_file_contents(disc.todo[i], &n);
            if (!body) continue;
            // The file and its t0 mark must be set before the scan, since discover_import reads
            // both.
            disc.scanning = disc.todo[i];
            disc.t0 = starts_t0(body, n);
            scan_imports(disc.todo[i], body, n, discover_import, nullptr);
            std::free(body);
        }
        disc.scanning = nullptr;
    }
    // One slot more than the two counts, for the standard library; it also keeps the size above
    // zero.
    auto *dirs = static_cast<const char **>(std::malloc((u64(s->include_count) + disc.dir_count + 1) * sizeof(char *)));
    if (!dirs) return 0;
    u32 n = 0;
    for (u32 i = 0; i < s->include_count; i++) dirs[n++] = s->include_paths[i];
    for (u32 i = 0; i < disc.dir_count; i++)
        if (disc.first[i]) dirs[n++] = disc.dirs[i];
    if (s->stdlib[0]) dirs[n++] = s->stdlib;
    for (u32 i = 0; i < disc.dir_count; i++)
        if (!disc.first[i]) dirs[n++] = disc.dirs[i];
    *out = dirs;
    return n;
}

// Walks breadth first over a growing list. The start is compared too, so a file reaches itself
// even without imports, and unreadable files are passed over.
bool file_reaches(Resolver *resolver, const char *start, const char *target) {
    Reach r{};
    r.resolver = resolver;
    reach_add(&r, start);
    bool reached = false;
    for (u32 i = 0; i < r.count && i < kReachMax && !reached; i++) {
        if (lsp_same_path(r.paths[i], target)) {
            reached = true;
            break;
        }
        u64 n = 0;
        char *text = read_file_contents(r.paths[i], &n);
        if (!text) continue;
        // Points at the string, not at the array slot, so it stays valid when reach_add moves the
        // array during the scan.
        r.importer = r.paths[i];
        scan_imports(r.paths[i], text, n, reach_import, &r);
        std::free(text);
    }
    for (u32 i = 0; i < r.count; i++) std::free(r.paths[i]);
    std::free(r.paths);
    return reached;
}

bool differs_from_disk(const char *path, const char *text, u64 len) {
    char *bytes = nullptr;
    u64 n = 0;
    // Read as a source file, so that a FIFO or a device is never waited on; a file longer than
    // the text stops the read.
    if (vesk_read_regular(path, len, false, &bytes, &n) != VESK_READ_OK) return true;
    bool differs = n != len || (len && std::memcmp(bytes, text, len) != 0);
    std::free(bytes);
    return differs;
}

void importers_changed(LspServer *s, const char *changed, bool also_errors) {
    LspDocStore *store = &s->documents;
    for (u32 i = 0; i < store->count; i++) {
        const LspDoc &d = store->entries[i];
        if (!d.path || lsp_same_path(d.path, changed)) continue;
        // A document with errors may have an import that failed to resolve, which is not among the
        // paths it read; a file appearing or vanishing can change that.
        bool importer = also_errors && d.error_count;
        for (u32 k = 0; k < d.import_count && !importer; k++) importer = lsp_same_path(d.import_paths[k], changed);
        if (importer) check_later_as(s, d.uri, 0);
    }
}

void handle_did_change_watched_files(LspServer *s, const JsonValue *params) {
    const JsonValue *changes = json_get_array(params, "changes");
    for (u64 i = 0; changes && i < changes->count; i++) {
        const JsonValue *change = &changes->items[i];
        const char *uri = json_get_string(change, "uri", nullptr, nullptr);
        if (!uri) continue;
        char path[kPath];
        if (!uri_to_path(uri, path)) {
            lsp_log(s, "didChangeWatchedFiles: %.200s names no file", uri);
            continue;
        }
        const JsonValue *type = json_get(change, "type");
        // The range is tested before the cast, as converting an out-of-range double to an integer
        // is undefined. A missing or odd type becomes 0 and is handled like a change.
        i64 kind = type && type->type == JSON_NUMBER && type->number >= 0 && type->number < 4 ? i64(type->number) : 0;
        // In the protocol 1 is created and 3 deleted: both alter the file list, while a change (2)
        // leaves it valid.
        if (kind == 1 || kind == 3) {
            ws_mark_stale();
            importers_changed(s, path, true);
            continue;
        }
        u64 n = 0;
        // For an open file the editor's text counts rather than the disk's, so a change on disk is
        // no reason to check its importers.
        if (!lsp_open_text(path, &n, nullptr)) importers_changed(s, path, false);
    }
}

// Also clears the root and the built mark, so a later search would scan again from nothing.
void workspace_free() {
    ws_drop_files();
    ws = Workspace{};
    disc_reset();
}
