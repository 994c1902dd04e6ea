#include "arena.h"
#include "platform.h"
#include "src_paths.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(ArenaChunk) == 48, "the data area begins 48 bytes after the chunk, 16-byte aligned");

static const u64 kMiB = 1024ull * 1024ull;

static char *chunk_data(ArenaChunk *c) { return reinterpret_cast<char *>(c) + sizeof(ArenaChunk); }

// A chunk this large is filled by a big compile: the system is asked for huge pages for it,
// or filling it spends much of the compile in page faults.
static const u64 kLargeChunk = 8 * kMiB;

// A chunk this large is mapped zeroed from the system, so that zeroed records cut from it are
// not written twice and pages it never uses are never touched. (calloc would do the same only
// while its block is mapped: once a process has freed a block that large, the C library serves
// the next from its heap and clears every byte of it first.)
static const u64 kZeroedChunk = 1 * kMiB;

static ArenaChunk *chunk_new(u64 capacity) {
    if (capacity > ~u64(0) - sizeof(ArenaChunk)) return nullptr;
    bool zeroed = capacity >= kZeroedChunk;
    void *block = zeroed ? vesk_pages_alloc(capacity + sizeof(ArenaChunk)) : std::malloc(capacity + sizeof(ArenaChunk));
    ArenaChunk *c = static_cast<ArenaChunk *>(block);
    if (!c) return nullptr;
    if (capacity >= kLargeChunk) vesk_advise_large_block(c, capacity + sizeof(ArenaChunk));
    c->next = nullptr;
    c->capacity = capacity;
    c->used = 0;
    c->clean = zeroed ? 0 : capacity;
    c->mapped = zeroed ? capacity + sizeof(ArenaChunk) : 0;
    return c;
}

static void chunk_free(ArenaChunk *c) {
    if (c->mapped)
        vesk_pages_free(c, c->mapped);
    else
        std::free(c);
}

static u64 grow_next_size(u64 n) {
    if (n < 128 * kMiB) return n * 2;
    if (n < 256 * kMiB) return 256 * kMiB;
    return n;
}

// Cuts len bytes at alignment a from chunk c, or returns null when they do not fit.
static void *chunk_cut(ArenaChunk *c, u64 len, u64 a) {
    uintptr_t base = reinterpret_cast<uintptr_t>(chunk_data(c));
    uintptr_t free_at = base + c->used;
    uintptr_t aligned = (free_at + (a - 1)) & ~uintptr_t(a - 1);
    if (aligned < free_at) return nullptr;
    u64 e = aligned - base;
    if (e > c->capacity || c->capacity - e < len) return nullptr;
    c->used = e + len;
    if (c->clean < c->used) c->clean = c->used;
    return reinterpret_cast<void *>(aligned);
}


u64 vesk_arena_size_for_source(u64 len) {
    const u64 least = 4 * kMiB, most = 256 * kMiB;
    return len < least / 16 ? least : len > most / 16 ? most : len * 16;
}

Arena *vesk_arena_create(u64 size) {
    Arena *a = static_cast<Arena *>(std::malloc(sizeof(Arena)));
    if (!a) return nullptr;
    u64 cap = size < 4096 ? 4096 : size;
    ArenaChunk *c = chunk_new(cap);
    if (!c) {
        std::free(a);
        return nullptr;
    }
    a->first = c;
    a->current = c;
    a->last = nullptr;
    a->next_size = cap < 128 * kMiB ? cap * 2 : 256 * kMiB;
    a->out_of_memory = 0;
    a->paths = nullptr;
    a->limit = 0;
    a->held = cap;
    return a;
}

void vesk_arena_set_limit(Arena *arena, u64 bytes) {
    if (arena) arena->limit = bytes;
}

// Cuts len bytes from the current chunk, or from a new one when they do not fit; the offset
// from which the chunk they came from was clean before the cut goes to *clean.
static void *arena_cut(Arena *arena, u64 len, u64 a, u64 *clean) {
    *clean = arena->current->clean;
    void *p = chunk_cut(arena->current, len, a);
    if (!p) {
        u64 least = len > ~u64(0) - a ? ~u64(0) : len + a;
        u64 n = least < arena->next_size ? arena->next_size : least;
        // Under a limit, a chunk only as large as the cut when the usual one would pass it.
        if (arena->limit && n > arena->limit - (arena->held < arena->limit ? arena->held : arena->limit)) n = least;
        bool allowed = !arena->limit || (arena->held <= arena->limit && n <= arena->limit - arena->held);
        ArenaChunk *c = allowed ? chunk_new(n) : nullptr;
        if (!c) {
            arena->out_of_memory = 1;
            return nullptr;
        }
        arena->current->next = c;
        arena->current = c;
        arena->held += n;
        arena->next_size = grow_next_size(arena->next_size);
        *clean = c->clean;
        p = chunk_cut(c, len, a);
    }
    arena->last = p;
    return p;
}

void *vesk_arena_alloc(Arena *arena, u64 len, u64 align) {
    if (!arena) return nullptr;
    u64 clean;
    return arena_cut(arena, len, align ? align : 1, &clean);
}

void *vesk_arena_alloc_zeroed(Arena *arena, u64 len, u64 align) {
    if (!arena) return nullptr;
    u64 clean;
    void *p = arena_cut(arena, len, align ? align : 1, &clean);
    if (p && len && static_cast<u64>(static_cast<char *>(p) - chunk_data(arena->current)) < clean) std::memset(p, 0, len);
    return p;
}

void *vesk_arena_realloc(Arena *arena, void *p, u64 old_len, u64 new_len, u64 align) {
    if (!p) return vesk_arena_alloc(arena, new_len, align);
    if (new_len <= old_len) return p;
    if (arena && p == arena->last) {
        ArenaChunk *c = arena->current;
        u64 off = static_cast<u64>(static_cast<char *>(p) - chunk_data(c));
        if (c->capacity - off >= new_len) {
            c->used = off + new_len;
            if (c->clean < c->used) c->clean = c->used;
            return p;
        }
    }
    void *q = vesk_arena_alloc(arena, new_len, align);
    if (!q) return nullptr;
    std::memcpy(q, p, old_len);
    return q;
}

bool vesk_arena_out_of_memory(const Arena *arena) { return arena && arena->out_of_memory; }

const char *vesk_arena_oom_message() {
    return "the compiler ran out of memory: the machine has no more to give it for this program.";
}

void vesk_arena_reset(Arena *arena) {
    if (!arena) return;
    ArenaChunk *c = arena->first->next;
    while (c) {
        ArenaChunk *n = c->next;
        arena->held -= c->capacity;
        chunk_free(c);
        c = n;
    }
    arena->first->next = nullptr;
    arena->first->used = 0;
    arena->current = arena->first;
    arena->last = nullptr;
    arena->out_of_memory = 0;
}

ArenaMark vesk_arena_mark(const Arena *arena) {
    if (!arena) return ArenaMark{};
    return ArenaMark{arena->current, arena->current->used, arena->last};
}

void vesk_arena_release(Arena *arena, ArenaMark mark) {
    if (!arena || !mark.chunk) return;
    ArenaChunk *c = mark.chunk->next;
    while (c) {
        ArenaChunk *n = c->next;
        arena->held -= c->capacity;
        chunk_free(c);
        c = n;
    }
    mark.chunk->next = nullptr;
    mark.chunk->used = mark.used;
    arena->current = mark.chunk;
    arena->last = mark.last;
}

u64 vesk_arena_bytes_since(const Arena *arena, ArenaMark mark) {
    if (!arena || !mark.chunk) return 0;
    u64 bytes = mark.chunk->used - mark.used;
    for (const ArenaChunk *c = mark.chunk->next; c; c = c->next) bytes += c->used;
    return bytes;
}

void vesk_arena_destroy(Arena *arena) {
    if (!arena) return;
    ArenaChunk *c = arena->first;
    while (c) {
        ArenaChunk *n = c->next;
        chunk_free(c);
        c = n;
    }
    vesk_src_paths_free(arena->paths);
    std::free(arena);
}
