// The name index the front end and the checker build over a module's declarations, so that a
// lookup by name costs the same in a module of ten declarations and in one of a million, with
// the hash and the comparison of names it rests on. It lives in the compile's Arena; an index
// whose memory the arena refused finds nothing.
#pragma once

#include "front/arena.h"

namespace name_hash_detail {
inline u64 load64(const char *p) {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    return v;
}
inline u64 load32(const char *p) {
    u32 v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
inline u64 mix(u64 a, u64 b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return u64(r) ^ u64(r >> 64);
}
}  // namespace name_hash_detail

// Names are short: a word at a time, never a byte outside the text, in a few instructions
// for a name of up to 16 bytes (the scheme of wyhash for small keys).
inline u32 name_hash(const char *name, u32 len) {
    using namespace name_hash_detail;
    u64 a = 0, b = 0;
    if (len > 16) {
        u64 h = 0x9E3779B97F4A7C15ull;
        u32 i = 0;
        for (; i + 16 < len; i += 16) h = mix(load64(name + i) ^ 0xa0761d6478bd642full, load64(name + i + 8) ^ h);
        a = load64(name + len - 16) ^ h;
        b = load64(name + len - 8);
    } else if (len >= 8) {
        a = load64(name);
        b = load64(name + len - 8);
    } else if (len >= 4) {
        a = load32(name);
        b = load32(name + len - 4);
    } else if (len) {
        a = (u64(u8(name[0])) << 16) | (u64(u8(name[len >> 1])) << 8) | u8(name[len - 1]);
    }
    return u32(mix(a ^ 0xa0761d6478bd642full ^ len, b ^ 0xe7037ed1a0b428dbull));
}

// The text's first 8 bytes (all of a shorter one, zeros after), read a word at a time and never
// a byte outside the text.
inline u64 name_prefix(const char *name, u32 len) {
    using namespace name_hash_detail;
    if (len >= 8) return load64(name);
    if (len >= 4) return load32(name) | (load32(name + len - 4) << ((len - 4) * 8));
    u64 v = 0;
    for (u32 i = 0; i < len; i++) v |= u64(u8(name[i])) << (i * 8);
    return v;
}

// Equality of a held name with its prefix and a name with its own: the text past the first 8
// bytes is read only when all else agrees.
inline bool same_prefixed(const char *a, u64 a_prefix, u32 a_len, const char *b, u64 b_prefix, u32 b_len) {
    if (a_prefix != b_prefix || a_len != b_len) return false;
    if (a_len <= 8) return true;
    for (u32 i = 8; i < a_len; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// Byte-for-byte equality of two texts with lengths.
inline bool same_text(const char *a, u32 a_len, const char *b, u32 b_len) {
    if (a_len != b_len) return false;
    if (a == b) return true;
    // Most texts compared are short names: a loop here costs less than a call to memcmp.
    if (a_len <= 16) {
        for (u32 i = 0; i < a_len; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    return __builtin_memcmp(a, b, a_len) == 0;
}

// Name to the first position added under it.
struct NameIndex {
    // The name's first 8 bytes are held beside it: a probe that passes another name, or finds
    // one of up to 8 bytes, reads no text.
    struct Slot {
        const char *name;
        u64 prefix;  // name_prefix of the name
        u32 len;
        u32 value;  // position + 1; 0 marks a free slot
    };
    Slot *slots;
    u32 mask;   // capacity - 1 (a power of two); 0 while no slot array exists
    u32 count;  // names held
};

// Room for `expected` names; false (the index stays empty) when the arena refuses.
bool name_index_init(NameIndex *index, Arena *arena, u32 expected);
// Adds the name at a position unless it is already held (the first position wins). Does
// nothing once the index is full or was never given room.
void name_index_add(NameIndex *index, const char *name, u32 len, u32 position);
// The first position added under the name, or -1.
i32 name_index_find(const NameIndex *index, const char *name, u32 len);

// The smallest power of two that keeps a table of `expected` names at most three quarters full.
u32 name_index_capacity(u32 expected);
