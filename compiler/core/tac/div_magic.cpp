// Magic numbers for division by constants, from the exact quotient and remainder of 2^N / d.
#include "tac/div_magic.h"

namespace {

// floor(2^n / d) (which fits in 64 bits here) and 2^n mod d, one bit of 2^n at a time. The
// doubled remainder may pass 2^64; it is then above d, so one subtraction brings it back.
void pow2_divmod(u32 n, u64 d, u64 *q, u64 *r) {
    u64 quot = 0, rem = 0;
    for (i32 bit = i32(n); bit >= 0; bit--) {
        bool over = rem >> 63;
        rem = rem << 1 | (bit == i32(n) ? 1 : 0);
        quot <<= 1;
        if (over || rem >= d) {
            rem -= d;
            quot |= 1;
        }
    }
    *q = quot;
    *r = rem;
}

}  // namespace

bool tac_div_magic(u64 d, bool is_unsigned, u64 *magic, i32 *shift, u8 *add) {
    if (d < 3 || (d & (d - 1)) == 0 || (!is_unsigned && i64(d) < 0)) return false;
    u32 L = 63 - u32(__builtin_clzll(d));
    u32 n = (is_unsigned ? 64 : 63) + L;
    u64 q, r;
    pow2_divmod(n, d, &q, &r);
    if (d - r < (u64(1) << L)) {
        *magic = q + 1;
        *add = 0;
        *shift = i32(is_unsigned ? L : L - 1);
    } else {
        bool twice_r_at_least_d = (r >> 63) || 2 * r >= d;
        *magic = 2 * q + (twice_r_at_least_d ? 1 : 0) + 1;
        *add = 1;
        *shift = i32(L);
    }
    return true;
}
