// Values of literal tokens: floats and colours.
#pragma once

#include "arena.h"

// The double nearest to a float literal's whole text ('_' bytes dropped); an exponent beyond
// the double range gives infinity or zero. False only when the arena refuses the copy.
bool vesk_float_literal_value(Arena *arena, const char *text, u32 len, f64 *out);

// The value of a colour literal ("#" and hexadecimal digits, the first 14 counted): six or
// fewer digits get an opaque alpha byte appended.
u64 vesk_color_literal_value(const char *text, u32 len);
