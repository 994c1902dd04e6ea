/*
 * Fills and searches a hash table with linear probing that is sized once and never grows.
 * name_index_init comes first; add and find then walk the same probe sequence, ending at the name
 * or at a free slot.
 */
#include "front/name_index.h"

u32 name_index_capacity(u32 expected) {
    // For 100 names, 128 slots allow only 96, so the answer is 256.
    u32 cap = 16;
    while (cap < 0x80000000u && cap / 4 * 3 < expected) cap *= 2;
    return cap;
}

bool name_index_init(NameIndex *index, Arena *arena, u32 expected) {
    *index = NameIndex{};
    u32 cap = name_index_capacity(expected);
    NameIndex::Slot *slots = vesk_arena_new_array<NameIndex::Slot>(arena, cap);
    if (!slots) return false;
    index->slots = slots;
    index->mask = cap - 1;
    return true;
}

void name_index_add(NameIndex *index, const char *name, u32 len, u32 position) {
    // The limit leaves a quarter of the slots free; in a full table a probe for an absent name
    // would never end.
    if (!index->slots || index->count >= (index->mask + 1) / 4 * 3) return;
    u64 prefix = name_prefix(name, len);
    for (u32 i = name_hash(name, len) & index->mask;; i = (i + 1) & index->mask) {
        NameIndex::Slot &s = index->slots[i];
        if (!s.value) {
            s = NameIndex::Slot{name, prefix, len, position + 1};
            index->count++;
            return;
        }
        if (same_prefixed(s.name, s.prefix, s.len, name, prefix, len)) return;
    }
}

i32 name_index_find(const NameIndex *index, const char *name, u32 len) {
    if (!index->slots) return -1;
    u64 prefix = name_prefix(name, len);
    for (u32 i = name_hash(name, len) & index->mask;; i = (i + 1) & index->mask) {
        const NameIndex::Slot &s = index->slots[i];
        if (!s.value) return -1;
        if (same_prefixed(s.name, s.prefix, s.len, name, prefix, len)) return i32(s.value - 1);
    }
}

