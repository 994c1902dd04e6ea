// Check sessions: an editor checks one document again and again while it is typed. A session
// keeps the root's imports loaded and prepared (stubs, compile-time code, style, type check)
// between runs, so that a run resolves, prepares and checks only the new root tree; it judges
// itself whether a new root still fits what it prepared.
#pragma once

#include "registry.h"

struct ComptimeTables;

inline constexpr u64 kCheckSessionArenaSize = 64ull << 20;  // first chunk of a session's arena

struct CheckSession {
    Arena *arena;                 // holds the session, its registry, every tree and all prepared
    ModuleRegistry registry;      // keep going; the run's DiagFn while a run lasts
    const char **include_paths;   // arena copies, count + 1 pointers (the last null)
    u32 include_count;
    u8 prepared;                  // the imports are loaded and prepared
    u8 broken;                    // a first run (or a later load) failed: it answers nothing more
    u8 stamps_lost;               // the stamps could not be kept: it never fits again
    char *import_sig;             // heap; null when the first root had a host import
    u64 import_sig_len;
    i64 *stamps;                  // heap: records 1.. at preparation, in record order
    u32 stamp_count;
    ComptimeTables *kept_tables;  // the compile-time tables between runs
};

// A session for the root path, in its own arena; the path and the directories are copied. Null
// only when the arena or the session cannot be had (a failed module array leaves the
// registry's message, and every run fails).
CheckSession *vesk_check_session_create(const char *root_path, const char *const *include_paths, u32 include_count);
// Frees what the session holds and its arena; null is ignored.
void vesk_check_session_destroy(CheckSession *session);
// The arena the caller builds the root's text and tree in.
Arena *vesk_check_session_arena(CheckSession *session);
// Whether the root fits what the session prepared: a fresh session takes any root; a prepared
// one the root whose imports (each path, local name and optional mark, in order) are those of
// its first run, while no imported file changed (the overlay's stamp, else the file's
// modification time and size). False for a broken session.
bool vesk_check_session_fits(CheckSession *session, AstModule *root);
// Checks the root: the first run loads, localises and prepares every import and records the
// import signature and the stamps, later runs prepare the new root against the kept modules.
// Every diagnostic goes to diag. True when no stub failed; false at once for a broken session,
// and a failure to load or prepare the imports on the first run breaks it.
bool vesk_check_session_run(CheckSession *session, AstModule *root, DiagFn diag, void *user);
// The import signature of a root tree (heap, with its length): per import its path, a line
// feed, its local name and "?" for an optional import or a line feed. Null for a tree with a
// host import, and when memory runs out.
char *session_imports_sig(const AstModule *root, u64 *out_len);
