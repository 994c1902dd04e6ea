// The buffered writer of the dumps and the token listing: bytes gather in one block that goes
// to the file in a single write when it fills, and numbers are formatted here rather than by
// printf, so a large dump costs few calls into the C library.
#pragma once

#include <cstdio>

#include "base.h"

inline constexpr u32 kOutBufBlock = 1u << 16;

struct OutBuf {
    FILE *file;                // destination; null writes nothing (a counting pass)
    void (*spill)(void *user, const char *bytes, u64 len);  // when set, takes the bytes instead
    void *spill_user;
    u8 cut;                    // the spill takes no more: a writer may stop early
    u32 len;                   // bytes waiting in block
    char block[kOutBufBlock];  // written out when full, by ob_flush, and by ob_close
};

// Starts writing to file (null: nothing is written).
void ob_open(OutBuf *ob, FILE *file);
// Starts writing to spill, which is handed the bytes a block at a time.
void ob_open_spill(OutBuf *ob, void (*spill)(void *user, const char *bytes, u64 len), void *user);
// What does not fit in the block, or writes nothing for a null file.
void ob_put_slow(OutBuf *ob, const char *bytes, u64 len);
// Most pieces are a few bytes: they are copied here without a call, as two fixed-size
// copies that overlap in the middle, so no byte outside the piece is read.
inline void ob_put(OutBuf *ob, const char *bytes, u64 len) {
    if (len > 32 || len > kOutBufBlock - ob->len) {
        ob_put_slow(ob, bytes, len);
        return;
    }
    char *to = ob->block + ob->len;
    if (len >= 16) {
        __builtin_memcpy(to, bytes, 16);
        __builtin_memcpy(to + len - 16, bytes + len - 16, 16);
    } else if (len >= 8) {
        __builtin_memcpy(to, bytes, 8);
        __builtin_memcpy(to + len - 8, bytes + len - 8, 8);
    } else if (len >= 4) {
        __builtin_memcpy(to, bytes, 4);
        __builtin_memcpy(to + len - 4, bytes + len - 4, 4);
    } else if (len) {
        to[0] = bytes[0];
        to[len / 2] = bytes[len / 2];
        to[len - 1] = bytes[len - 1];
    }
    ob->len += u32(len);
}
inline void ob_puts(OutBuf *ob, const char *text) { ob_put(ob, text, __builtin_strlen(text)); }
inline void ob_putc(OutBuf *ob, char c) {
    if (ob->len == kOutBufBlock) ob_put_slow(ob, &c, 1);
    else ob->block[ob->len++] = c;
}
// n blanks.
void ob_spaces(OutBuf *ob, u64 n);
// Decimal, as "%llu" and "%lld" would write them.
void ob_u64(OutBuf *ob, u64 value);
void ob_i64(OutBuf *ob, i64 value);
// Decimal padded with blanks to width, on the left as "%*u" does or on the right as "%-*u".
void ob_u32_padded(OutBuf *ob, u32 value, u32 width, bool left_align);
// Lower-case hexadecimal with at least digits digits, as "%0*llx" would write it.
void ob_hex(OutBuf *ob, u64 value, u32 digits);
// Hands what waits in the block to the file (and flushes the file).
void ob_flush(OutBuf *ob);
