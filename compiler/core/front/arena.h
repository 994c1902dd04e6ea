// Region allocator holding every record of a compile; nothing is freed singly.
#pragma once

#include "base.h"

struct SrcPaths;

struct alignas(16) ArenaChunk {
    ArenaChunk *next;  // following chunk, or null
    u64 capacity;      // bytes in the data area
    u64 used;          // bytes of the data area handed out
    u64 clean;         // the data area from this offset on has never been handed out and holds
                       // zeros (a chunk the system gave zeroed)
    u64 mapped;        // bytes of the block mapped from the system for it; 0 for a heap block
    // data area follows, 16-byte aligned
};

struct Arena {
    ArenaChunk *first;    // first chunk; lives as long as the arena
    ArenaChunk *current;  // chunk allocations are cut from (last of the list)
    void *last;           // most recent successful allocation, or null
    u64 next_size;        // capacity of the next chunk to be made
    u8 out_of_memory;     // set when the heap refused a chunk (or the limit did); cleared by reset
    SrcPaths *paths;      // the paths its positions name (src_paths.h), or null; kept by reset
    u64 limit;            // the most bytes its chunks may hold together; 0 for no limit
    u64 held;             // bytes its chunks hold
};

Arena *vesk_arena_create(u64 size);
// Caps what the arena's chunks may hold together (the chunks it has count): an allocation
// that would pass it fails as when the heap says no. 0 lifts the cap.
void vesk_arena_set_limit(Arena *arena, u64 bytes);
void *vesk_arena_alloc(Arena *arena, u64 len, u64 align);
// The same, zeroed: memory never handed out before is zero already and is not written.
void *vesk_arena_alloc_zeroed(Arena *arena, u64 len, u64 align);
void *vesk_arena_realloc(Arena *arena, void *p, u64 old_len, u64 new_len, u64 align);
bool vesk_arena_out_of_memory(const Arena *arena);
const char *vesk_arena_oom_message();
// The first chunk for reading a source text of len bytes: about what its syntax tree takes,
// so that a large file needs a chunk or two rather than a dozen; 4 MiB at least and 256 MiB at
// most (a chunk of its own serves a larger tree).
u64 vesk_arena_size_for_source(u64 len);
void vesk_arena_reset(Arena *arena);
void vesk_arena_destroy(Arena *arena);

// A point in an arena's allocations: releasing to it frees everything cut after it, so that a
// reader done with a record (and all it holds) can give its room back.
struct ArenaMark {
    ArenaChunk *chunk;  // the current chunk then
    u64 used;           // its used bytes then
    void *last;         // the arena's last allocation then
};

ArenaMark vesk_arena_mark(const Arena *arena);
// Nothing cut after the mark may be reached any more; chunks made after it are freed.
void vesk_arena_release(Arena *arena, ArenaMark mark);
// The bytes the arena handed out since the mark.
u64 vesk_arena_bytes_since(const Arena *arena, ArenaMark mark);

// Zeroed record of type T in the arena; null when the arena refuses. A record that fits in the
// current chunk is cut here, as vesk_arena_alloc would cut it (a chunk's data area is 16-byte
// aligned, so aligning the offset aligns the address).
template <typename T>
T *vesk_arena_new(Arena *arena) {
    static_assert(alignof(T) <= 16, "records align to at most 16 bytes");
    void *p = nullptr;
    ArenaChunk *c = arena ? arena->current : nullptr;
    u64 at = c ? (c->used + alignof(T) - 1) & ~u64(alignof(T) - 1) : 0;
    if (c && at <= c->capacity && c->capacity - at >= sizeof(T)) {
        c->used = at + sizeof(T);
        p = reinterpret_cast<char *>(c) + sizeof(ArenaChunk) + at;
        arena->last = p;
        if (at >= c->clean) {
            c->clean = c->used;
            return static_cast<T *>(p);
        }
        if (c->clean < c->used) c->clean = c->used;
        __builtin_memset(p, 0, sizeof(T));
        return static_cast<T *>(p);
    }
    return static_cast<T *>(vesk_arena_alloc_zeroed(arena, sizeof(T), alignof(T)));
}

// Zeroed array of n records of type T; null when the arena refuses or n overflows.
template <typename T>
T *vesk_arena_new_array(Arena *arena, u64 n) {
    if (n > (~u64(0)) / sizeof(T)) return nullptr;
    return static_cast<T *>(vesk_arena_alloc_zeroed(arena, n * sizeof(T), alignof(T)));
}
