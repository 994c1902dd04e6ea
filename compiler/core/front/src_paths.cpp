/*
 * Turns path texts into small ids and back, through a heap table that hangs off an arena.
 * vesk_src_pos makes the table when first needed and stores the id in the position;
 * vesk_arena_pos_path and vesk_diag_fill_path later read the text from it. Ids are handed out in
 * order and stay valid until vesk_src_paths_free, which also ends the texts handed out.
 */
#include "src_paths.h"
#include "arena.h"

#include <cstdlib>
#include <cstring>

SrcPaths *vesk_arena_paths(Arena *arena) {
    if (!arena) return nullptr;
    // The zeroed table has a null array and no capacity, which the first realloc in
    // vesk_src_path_id treats as a plain allocation.
    if (!arena->paths) arena->paths = static_cast<SrcPaths *>(std::calloc(1, sizeof(SrcPaths)));
    return arena->paths;
}

u32 vesk_src_path_id(SrcPaths *paths, const char *path) {
    if (!paths || !path) return 0;
    // A compile names few files and asks for each once per scan, so a walk finds them.
    for (u32 k = paths->count; k > 0; k--)
        if (std::strcmp(paths->paths[k - 1], path) == 0) return k;
    if (paths->count == ~u32(0) - 1) return 0;
    if (paths->count == paths->capacity) {
        u32 cap = paths->capacity ? paths->capacity * 2 : 16;
        char **grown = static_cast<char **>(std::realloc(paths->paths, sizeof(char *) * cap));
        if (!grown) return 0;
        paths->paths = grown;
        paths->capacity = cap;
    }
    u64 n = std::strlen(path) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    // The slot is counted only once its text exists, so a refusal here leaves the ids as they
    // were.
    if (!copy) return 0;
    std::memcpy(copy, path, n);
    paths->paths[paths->count++] = copy;
    return paths->count;
}

const char *vesk_src_path(const SrcPaths *paths, u32 id) {
    if (!paths || id == 0 || id > paths->count) return nullptr;
    return paths->paths[id - 1];
}

const char *vesk_arena_pos_path(Arena *arena, SrcPos pos) {
    return arena ? vesk_src_path(arena->paths, pos.path_id) : nullptr;
}

SrcPos vesk_src_pos(Arena *arena, const char *path, u32 line, u32 col) {
    return SrcPos{vesk_src_path_id(vesk_arena_paths(arena), path), line, col};
}

void vesk_diag_fill_path(const Diag *diag, void *user) {
    const DiagPathFill *fill = static_cast<const DiagPathFill *>(user);
    if (!fill->diag) return;
    // Works on a copy because the diagnostic is const, and keeps a path that is already set.
    Diag d = *diag;
    if (!d.path) d.path = vesk_src_path(fill->paths, d.pos.path_id);
    fill->diag(&d, fill->user);
}

void vesk_src_paths_free(SrcPaths *paths) {
    if (!paths) return;
    for (u32 k = 0; k < paths->count; k++) std::free(paths->paths[k]);
    std::free(paths->paths);
    std::free(paths);
}
