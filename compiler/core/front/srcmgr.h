// The files of a compile with their line tables, and the search for imported modules.
#pragma once

#include "arena.h"
#include "paths.h"

inline constexpr u32 kSrcMgrMaxFiles = 256;

struct SrcFile {
    const char *path;  // as registered (borrowed), may be null
    const char *text;  // whole file text (borrowed)
    u64 len;           // bytes of text
    u32 *line_starts;  // byte offset of each line; [0] is 0; null when the arena refused
    u32 line_count;    // entries of line_starts: newlines + 1
};

struct SrcMgr {
    Arena *arena;                    // holds the line tables
    SrcFile files[kSrcMgrMaxFiles];  // registered files, in order
    u32 count;                       // entries of files in use
};

struct Resolver {
    Arena *arena;        // holds the directory array
    const char **paths;  // search directories in the order added (borrowed strings)
    u32 count;           // directories in paths
    u32 capacity;        // slots of paths
};

SrcMgr *vesk_srcmgr_create(Arena *arena);
// Registers a file and returns its index, or u32(-1) when every slot is taken.
u32 vesk_srcmgr_add(SrcMgr *srcmgr, const char *path, const char *text, u64 len);
// Line `line` (1-based) of file `index` without its line ending; null when there is none.
const char *vesk_srcmgr_get_line(const SrcMgr *srcmgr, u32 index, u32 line, u64 *out_len);
const char *vesk_srcmgr_path(const SrcMgr *srcmgr, u32 index);
// First file registered under exactly this path, or -1.
i32 vesk_srcmgr_find(const SrcMgr *srcmgr, const char *path);

Resolver *vesk_resolver_create(Arena *arena);
void vesk_resolver_add_path(Resolver *resolver, const char *dir);
u32 vesk_resolver_path_count(const Resolver *resolver);
// The module's file in the first search directory that holds it, in the arena; or null.
const char *vesk_resolve_module(Resolver *resolver, const char *name, u32 len);
// An import written in the file at importer_path: a bare name is sought in the search
// directories first; otherwise, or when none holds it, beside the importing file.
const char *vesk_resolve_relative(Resolver *resolver, const char *importer_path, const char *name,
                                  u32 len);
