// The paths source positions name. A position carries a small id; the table of the arena it
// was read into holds the texts, so the table is per compile and never shared between threads
// that compile apart.
#pragma once

#include "base.h"
#include "diag.h"

struct Arena;

struct SrcPaths {
    char **paths;  // own copies of the texts; id k names paths[k - 1]
    u32 count;     // entries of paths in use
    u32 capacity;  // slots of paths
};

// The arena's table, made on first use; null only when the heap refused it.
SrcPaths *vesk_arena_paths(Arena *arena);
// The id of path, the same for every equal text; 0 for null, and when the heap refused.
u32 vesk_src_path_id(SrcPaths *paths, const char *path);
// The path text of an id, or null for 0 and for an id the table does not hold.
const char *vesk_src_path(const SrcPaths *paths, u32 id);
// The path of a position read into arena.
const char *vesk_arena_pos_path(Arena *arena, SrcPos pos);
// A position in path: its id in the arena's table.
SrcPos vesk_src_pos(Arena *arena, const char *path, u32 line, u32 col);
// The user record of vesk_diag_fill_path: hands each diagnostic on to diag with the path of
// its position filled in, for a reporter that knows no table (the assemblers).
struct DiagPathFill {
    const SrcPaths *paths;
    DiagFn diag;
    void *user;
};
void vesk_diag_fill_path(const Diag *diag, void *user);
// Frees the table and its texts.
void vesk_src_paths_free(SrcPaths *paths);
