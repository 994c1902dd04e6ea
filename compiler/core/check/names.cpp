/*
 * Implements two hash tables with linear probing: type names to positions by kind, and pointers to
 * values. Their slots come from an arena, and nothing is ever removed, so a free slot proves that
 * a key is absent. Both keep some slots free, without which a probe for an absent key would not
 * end: the name index stops taking names at three quarters, the pointer map doubles past half.
 */
#include "check/names.h"

// Callers keep just the low bits, which alignment makes alike in most pointers, so the high bits
// are folded down.
u32 ptr_hash(const void *p) {
    u64 x = u64(reinterpret_cast<uintptr_t>(p));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return u32(x);
}

bool type_name_index_init(TypeNameIndex *index, Arena *arena, u32 expected) {
    *index = TypeNameIndex{};
    u32 cap = name_index_capacity(expected);
    TypeNameIndex::Slot *slots = vesk_arena_new_array<TypeNameIndex::Slot>(arena, cap);
    // The index was cleared above, so after a failure adds do nothing and lookups find nothing.
    if (!slots) return false;
    index->slots = slots;
    index->mask = cap - 1;
    return true;
}

void type_name_index_add(TypeNameIndex *index, u32 kind, const char *name, u32 len, u32 position) {
    // The slot holds the position in 28 bits; a larger one would be cut.
    if (!index->slots || position >= (1u << 28)) return;
    if (!name) name = "";  // a null name would read as free
    u64 prefix = name_prefix(name, len);
    TypeNameIndex::Slot *same = nullptr;  // the last slot of this name met
    for (u32 i = name_hash(name, len) & index->mask;; i = (i + 1) & index->mask) {
        TypeNameIndex::Slot &s = index->slots[i];
        if (!s.name) {
            // With 64 slots the limit is 48 names. Testing before more is set keeps an earlier
            // slot from promising one that was not added.
            if (index->count >= (index->mask + 1) / 4 * 3) return;
            if (same) same->more = 1;
            s.name = name;
            s.prefix = prefix;
            s.len = len;
            s.position = position;
            s.kind = kind;
            s.more = 0;
            index->kinds |= 1u << kind;
            index->count++;
            return;
        }
        if (same_prefixed(s.name, s.prefix, s.len, name, prefix, len)) {
            if (s.kind == kind) return;
            same = &s;
        }
    }
}

TypeNameHit type_name_index_find(const TypeNameIndex *index, const char *name, u32 len, u32 kinds) {
    TypeNameHit hit{};
    // Also guards an index without slots, whose kinds are 0.
    if (!(index->kinds & kinds)) return hit;
    u64 prefix = name_prefix(name, len);
    for (u32 i = name_hash(name, len) & index->mask;; i = (i + 1) & index->mask) {
        const TypeNameIndex::Slot &s = index->slots[i];
        if (!s.name) return hit;
        if (same_prefixed(s.name, s.prefix, s.len, name, prefix, len)) {
            hit.at[s.kind] = s.position + 1;
            if (!s.more) return hit;
        }
    }
}

// For 100 keys the capacity goes 64, 128, 256, as half of it must hold them.
void ptr_map_init(PtrMap *map, Arena *arena, u32 expected) {
    *map = PtrMap{};
    // A map grows once it is half full.
    u32 cap = 64;
    while (cap < 0x80000000u && cap / 2 < expected) cap *= 2;
    if (PtrMap::Slot *slots = vesk_arena_new_array<PtrMap::Slot>(arena, cap)) {
        map->slots = slots;
        map->mask = cap - 1;
    }
}

// The key must not be null, since that marks a free slot.
bool ptr_map_put(PtrMap *map, Arena *arena, const void *key, u32 value) {
    if (!map->slots || map->count + 1 > (map->mask + 1) / 2) {
        u32 cap = map->slots ? (map->mask + 1) * 2 : 64;
        // Doubling 2^31 slots wraps to 0, which is caught here.
        if (cap < 64) return false;
        PtrMap::Slot *grown = vesk_arena_new_array<PtrMap::Slot>(arena, cap);
        // The old table is still in place, so the keys held so far survive a refusal.
        if (!grown) return false;
        for (u32 i = 0; map->slots && i <= map->mask; i++) {
            const PtrMap::Slot &s = map->slots[i];
            if (!s.key) continue;
            // The mask has changed, so every key needs a new place.
            u32 j = ptr_hash(s.key) & (cap - 1);
            while (grown[j].key) j = (j + 1) & (cap - 1);
            grown[j] = s;
        }
        map->slots = grown;
        map->mask = cap - 1;
    }
    for (u32 i = ptr_hash(key) & map->mask;; i = (i + 1) & map->mask) {
        PtrMap::Slot &s = map->slots[i];
        if (!s.key) {
            s = PtrMap::Slot{key, value};
            map->count++;
            return true;
        }
        if (s.key == key) {
            s.value = value;
            return true;
        }
    }
}

bool ptr_map_get(const PtrMap *map, const void *key, u32 *out) {
    if (!map->slots) return false;
    for (u32 i = ptr_hash(key) & map->mask;; i = (i + 1) & map->mask) {
        const PtrMap::Slot &s = map->slots[i];
        if (!s.key) return false;
        if (s.key == key) {
            *out = s.value;
            return true;
        }
    }
}
