// The small helpers every part of the embedding shares: owned texts, the hash of texts and
// keys, growing arrays.
#include <cstdlib>
#include <cstring>

#include "embed/embed.h"

bool ev_text_copy(EvText *out, const char *text, i64 len) {
    // A null text or a length of 0 or less gives an owned empty text, not a failure.
    u64 n = len > 0 && text ? u64(len) : 0;
    *out = EvText{};
    if (n > 0xffffffffull - 1) return false;
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return false;
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
    *out = EvText{copy, u32(n)};
    return true;
}

void ev_text_free(EvText *t) {
    std::free(t->text);
    *t = EvText{};
}

u64 ev_hash(const char *bytes, u64 len) {
    u64 h = 0x14650fb0739d0383ull;
    for (u64 i = 0; i < len; i++) {
        h ^= u8(bytes[i]);
        h *= 0x100000001b3ull;
    }
    // A hash of 0 becomes 1, so the result is never 0.
    return h ? h : 1;
}

bool ev_grow(void **array, u32 *cap, u32 need, u32 first, u64 size) {
    if (need <= *cap) return true;
    // With *cap 0, first 8 and need 20 this goes 8, 16, 32; first must not be 0, or doubling would
    // never reach need.
    u64 grown = *cap ? *cap : first;
    while (grown < need) grown *= 2;
    if (grown > 0xffffffffull || grown > ~u64(0) / size) return false;
    void *p = std::realloc(*array, grown * size);
    // A failed realloc leaves the old block allocated, so *array and *cap still describe it.
    if (!p) return false;
    *array = p;
    *cap = u32(grown);
    return true;
}
