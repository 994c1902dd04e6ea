// Little-endian integers into file bytes, and the alignment every layout rounds by.
#pragma once

#include "front/arena.h"

inline u64 wr_align(u64 v, u64 a) { return (v + a - 1) / a * a; }

inline void wr_put16(u8 *p, u16 v) {
    for (u32 i = 0; i < 2; i++) p[i] = u8(v >> (8 * i));
}
inline void wr_put32(u8 *p, u32 v) {
    for (u32 i = 0; i < 4; i++) p[i] = u8(v >> (8 * i));
}
inline void wr_put64(u8 *p, u64 v) {
    for (u32 i = 0; i < 8; i++) p[i] = u8(v >> (8 * i));
}
inline u32 wr_get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline u64 wr_get64(const u8 *p) { return u64(wr_get32(p)) | u64(wr_get32(p + 4)) << 32; }
