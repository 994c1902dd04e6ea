// Hashed indexes the checker builds over a module's declarations beside the name index: type
// names by kind, and pointers to values. They live in the compile's Arena; an index whose
// memory the arena refused finds nothing.
#pragma once

#include "front/arena.h"
#include "front/name_index.h"

// A mix of a pointer's bits.
u32 ptr_hash(const void *p);

// The kinds of declaration a type name may stand for, in the order resolution looks at them.
enum TypeNameKind : u32 { TN_STRUCT, TN_ENUM, TN_TAGGED, TN_COMPONENT, TN_ALIAS, TN_KINDS };

// Type name to the first position of each kind declared under it: resolving a name costs one
// probe, whatever it turns out to be. A name of several kinds (only in a module that fails)
// holds a slot per kind, further along the same probe.
struct TypeNameIndex {
    // A name's first 8 bytes are held in its slot: a probe compares names of up to 8 bytes
    // without reading their text, and longer ones only when the first 8 agree.
    struct Slot {
        const char *name;  // null marks a free slot
        u64 prefix;        // name_prefix of the name
        u32 len;
        u32 position : 28;
        u32 kind : 3;
        u32 more : 1;  // a later slot holds another kind of this name
    };
    Slot *slots;
    u32 mask;
    u32 count;
    u32 kinds;  // bit k set once a name of kind k is held: a lookup of kinds none has is free
};

// Room for `expected` names; false (the index stays empty) when the arena refuses.
bool type_name_index_init(TypeNameIndex *index, Arena *arena, u32 expected);
// Adds the position under the name and kind unless that kind already has one there. Does
// nothing once the index is full or was never given room.
void type_name_index_add(TypeNameIndex *index, u32 kind, const char *name, u32 len, u32 position);
// What a name stands for: position + 1 of the first declaration of each kind, 0 where none.
struct TypeNameHit {
    u32 at[TN_KINDS];
};
// The declarations under the name; none when no type of the kinds in `kinds` (a mask of
// 1 << kind) is declared under any name.
TypeNameHit type_name_index_find(const TypeNameIndex *index, const char *name, u32 len, u32 kinds);
inline constexpr u32 kTypeNameAnyKind = (1u << TN_KINDS) - 1;
// The first position of that kind, or -1.
inline i32 type_name_at(const TypeNameHit &hit, u32 kind) { return hit.at[kind] ? i32(hit.at[kind] - 1) : -1; }

// Pointer to a 32-bit value; grows in the arena.
struct PtrMap {
    struct Slot {
        const void *key;  // null marks a free slot
        u32 value;
    };
    Slot *slots;
    u32 mask;
    u32 count;
};

// Room for `expected` keys at once, so that filling the map never grows it; the map stays empty
// (and grows as it fills) when the arena refuses.
void ptr_map_init(PtrMap *map, Arena *arena, u32 expected);
// Sets the key's value; false when the map could not grow (the key is then not held).
bool ptr_map_put(PtrMap *map, Arena *arena, const void *key, u32 value);
// The key's value into *out; false when the key is not held.
bool ptr_map_get(const PtrMap *map, const void *key, u32 *out);

// The last occurrence of the byte in the text, or null.
inline const char *last_byte(const char *s, u32 len, char c) {
    for (u32 i = len; i > 0; i--)
        if (s[i - 1] == c) return s + i - 1;
    return nullptr;
}
// a, a dot and b into buf, NUL-terminated; false when the text needs cap bytes or more.
inline bool join_dotted(char *buf, u32 cap, const char *a, u32 a_len, const char *b, u32 b_len, u32 *out_len) {
    u64 n = u64(a_len) + 1 + b_len;
    if (n >= cap) return false;
    if (a_len) __builtin_memcpy(buf, a, a_len);
    buf[a_len] = '.';
    if (b_len) __builtin_memcpy(buf + a_len + 1, b, b_len);
    buf[n] = 0;
    *out_len = u32(n);
    return true;
}
// A text equal to a NUL-terminated word.
inline bool text_is(const char *a, u32 a_len, const char *word) {
    return same_text(a, a_len, word, u32(__builtin_strlen(word)));
}
