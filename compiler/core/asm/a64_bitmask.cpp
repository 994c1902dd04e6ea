// Logical immediates: a run of ones, rotated within an element that repeats across the register.
#include "asm/a64.h"

namespace a64 {

bool bitmask_imm(u64 value, u32 width, u32 *field) {
    if (width == 32) {
        i64 v = i64(value);
        if (v < -(i64(1) << 32) || v > (i64(1) << 32) - 1) return false;
        u64 low = value & 0xffffffffu;
        value = low | low << 32;
    }
    if (value == 0 || value == ~u64(0)) return false;
    u32 e = 64;
    if ((value >> 32) == (value & 0xffffffffu)) {
        e = 32;
        while (e > 2) {
            u32 half = e / 2;
            u64 m = (u64(1) << half) - 1;
            if (((value >> half) & m) != (value & m)) break;
            e = half;
        }
    }
    u64 mask = e == 64 ? ~u64(0) : (u64(1) << e) - 1;
    u64 elem = value & mask;
    u32 k = u32(__builtin_popcountll(elem));
    u64 run = (u64(1) << k) - 1;  // k < e, since the value is not all ones
    u32 r = 0;
    if (elem != run) {
        for (r = 1; r < e; r++)
            if ((((run << r) | (run >> (e - r))) & mask) == elem) break;
        if (r == e) return false;
    }
    u32 n = e == 64 ? 1 : 0;
    u32 imms = (u32(-2 * i32(e)) | (k - 1)) & 0x3f;
    u32 immr = (e - r) & (e - 1);
    *field = n << 12 | immr << 6 | imms;
    return true;
}

}  // namespace a64
