// Division by a constant as a multiplication: the magic reciprocal, shift and correction add
// that the back ends emit in place of a hardware divide.
#pragma once

#include "front/base.h"

// For the divisor d (for a signed division, the bits of the signed constant): true with the
// multiplier, the shift and the add flag; false, nothing written, for 0, 1, powers of two and
// (signed) negative divisors, which the back ends divide another way.
//
// Unsigned: h = high 64 bits of n * magic; t = add ? ((n - h) >> 1) + h : h; quotient t >> shift.
// Signed: h = high 64 bits of the signed n * magic; if add, h += n; t = h >> shift (arithmetic);
// quotient t + 1 when t is negative, else t. Remainder: n - quotient * d.
bool tac_div_magic(u64 d, bool is_unsigned, u64 *magic, i32 *shift, u8 *add);
