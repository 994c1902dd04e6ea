/*
 * Checks the arena allocator through its public calls and by reading its chunk fields directly, so
 * a change to the growth policy shows up here as well as a change in returned pointers. Each test
 * creates its own arena and destroys it at the end; within a test the calls depend on order, since
 * later results rest on which allocation came last and how full the chunk is.
 */
#include "front/arena.h"

#include <gtest/gtest.h>

#include <cstdint>

static const u64 kMiB = 1024ull * 1024ull;

TEST(Arena, FirstChunkAndNextSize) {
    // Size 0 is raised to 4096, and the next chunk doubles the first. Doubling stops at 256 MiB,
    // so 200 MiB gives 256, not 400.
    struct Case {
        u64 size, capacity, next;
    } cases[] = {
        {0, 4096, 8192},
        {16 * kMiB, 16 * kMiB, 32 * kMiB},
        {200 * kMiB, 200 * kMiB, 256 * kMiB},
    };
    for (const Case &c : cases) {
        Arena *a = vesk_arena_create(c.size);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->first->capacity, c.capacity);
        EXPECT_EQ(a->next_size, c.next);
        EXPECT_EQ(a->last, nullptr);
        EXPECT_FALSE(vesk_arena_out_of_memory(a));
        vesk_arena_destroy(a);
    }
}

TEST(Arena, OversizedRequestGetsItsOwnChunk) {
    Arena *a = vesk_arena_create(0);
    void *p = vesk_arena_alloc(a, 100000, 16);
    ASSERT_NE(p, nullptr);
    // The chunk holds the size plus the alignment, and next_size still only doubles from 8192.
    EXPECT_EQ(a->current->capacity, 100000u + 16u);
    EXPECT_EQ(a->next_size, 16384u);
    vesk_arena_destroy(a);
}

TEST(Arena, Alignment) {
    Arena *a = vesk_arena_create(0);
    // Three bytes leave the offset odd, so the aligned requests below need padding.
    vesk_arena_alloc(a, 3, 1);
    char *p0 = static_cast<char *>(vesk_arena_alloc(a, 1, 0));
    char *p1 = static_cast<char *>(vesk_arena_alloc(a, 1, 0));
    EXPECT_EQ(p1, p0 + 1);  // alignment 0 behaves as 1
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vesk_arena_alloc(a, 5, 8)) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vesk_arena_alloc(a, 5, 16)) % 16, 0u);
    u64 used = a->current->used;
    void *z = vesk_arena_alloc(a, 0, 1);
    EXPECT_NE(z, nullptr);
    EXPECT_EQ(a->current->used, used);
    vesk_arena_destroy(a);
}

TEST(Arena, ReallocInPlaceCopyAndShrink) {
    Arena *a = vesk_arena_create(0);
    char *first = static_cast<char *>(vesk_arena_alloc(a, 16, 8));
    first[0] = 'x';
    char *last = static_cast<char *>(vesk_arena_alloc(a, 16, 8));
    EXPECT_EQ(vesk_arena_realloc(a, last, 16, 64, 8), last);  // grows in place
    char *moved = static_cast<char *>(vesk_arena_realloc(a, first, 16, 32, 8));
    EXPECT_NE(moved, first);  // an earlier allocation is copied
    EXPECT_EQ(moved[0], 'x');
    EXPECT_EQ(vesk_arena_realloc(a, moved, 32, 8, 8), moved);  // shrinking keeps the pointer
    char *big = static_cast<char *>(vesk_arena_realloc(a, moved, 32, 10000, 8));
    ASSERT_NE(big, nullptr);  // no room left in place: a new chunk
    EXPECT_EQ(big[0], 'x');
    vesk_arena_destroy(a);
}

TEST(Arena, OutOfMemoryUntilReset) {
    Arena *a = vesk_arena_create(0);
    EXPECT_EQ(vesk_arena_alloc(a, ~u64(0) - 64, 8), nullptr);
    EXPECT_TRUE(vesk_arena_out_of_memory(a));
    EXPECT_NE(vesk_arena_alloc(a, 10, 8), nullptr);
    EXPECT_TRUE(vesk_arena_out_of_memory(a));
    // Forces another chunk so that next_size has grown before the reset, which keeps that growth
    // but returns to the first chunk.
    vesk_arena_alloc(a, 100000, 8);
    u64 grown = a->next_size;
    vesk_arena_reset(a);
    EXPECT_FALSE(vesk_arena_out_of_memory(a));
    EXPECT_EQ(a->first->capacity, 4096u);
    EXPECT_EQ(a->next_size, grown);
    EXPECT_EQ(a->current, a->first);
    vesk_arena_destroy(a);
}

TEST(Arena, NullArena) {
    vesk_arena_destroy(nullptr);
    EXPECT_FALSE(vesk_arena_out_of_memory(nullptr));
    EXPECT_STREQ(vesk_arena_oom_message(),
                 "the compiler ran out of memory: the machine has no more to give it for this program.");
}
