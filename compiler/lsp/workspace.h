// The files around an open document: the workspace root and its ".vesk" files, the imports a
// text names, the directories a document's imports are found in, whether one file reaches
// another through imports, and which open documents to check again when a file changes.
#pragma once

#include "front/json.h"
#include "front/srcmgr.h"
#include "lsp.h"

struct AstModule;

// The workspace file list is to be scanned again by the next search.
void ws_mark_stale();
// The ".vesk" files of the workspace as last scanned (backslashes made slashes), and their count.
const char *const *workspace_files(u32 *count);
// The workspace root of a file into out (1024 bytes): the server's root when the file lies in
// it, else the nearest of the file's directory and 7 above it that holds ".git", else the
// file's directory.
void workspace_root(const LspServer *s, const char *path, char out[1024]);
// The path lies inside the directory (its trailing separators ignored): the path's first bytes
// are the directory's (lsp_same_path) and a separator follows them.
bool path_under(const char *path, const char *dir);
// Calls fn once for each import the text's code region names: a plain string literal's bytes up
// to a "#", or the identifier of "import name;" (and "import name as x;").
typedef void (*ImportNameFn)(const char *name, u32 len, void *user);
void scan_imports(const char *path, const char *text, u64 len, ImportNameFn fn, void *user);
// Whether the file is marked t0: its first bytes after blanks and comments are "@profile(t0)".
bool starts_t0(const char *text, u64 len);
// The module search directories of a document (heap array, the caller frees it but not the
// strings, which live until the next search): the include paths, the workspace directories of
// modules found for imports nothing else resolves that are to come first, the standard
// library, the other such directories. The count; 0 when the array cannot be made. The text's
// own imports are taken from its parsed module when one is given, else scanned from the text.
u32 search_paths(LspServer *s, const char *path, const char *text, u64 len, const AstModule *module, const char ***out);
// Whether the target is the start file or is reached from it through imports (at most 1024
// files followed), names resolved through the resolver.
bool file_reaches(Resolver *resolver, const char *start, const char *target);
// The file at the path does not hold exactly these bytes (or cannot be read as a source file).
bool differs_from_disk(const char *path, const char *text, u64 len);
// Queues for a check (flag 0) every open document, other than the changed path's, whose last
// check read the changed path, and with also_errors every one whose last check found an error.
void importers_changed(LspServer *s, const char *changed, bool also_errors);
// "workspace/didChangeWatchedFiles": a created or deleted file rescans the workspace and
// re-checks the documents it may concern; a changed file not open re-checks its importers.
void handle_did_change_watched_files(LspServer *s, const JsonValue *params);
// Frees the workspace file list and the search state.
void workspace_free();
