// Values of literal tokens: floats, colours and UTF-8 code points.
#pragma once

#include "arena.h"

// The double nearest to a float literal's whole text ('_' bytes dropped); an exponent beyond
// the double range gives infinity or zero. False only when the arena refuses the copy.
bool vesk_float_literal_value(Arena *arena, const char *text, u32 len, f64 *out);

// The value of a colour literal ("#" and hexadecimal digits, the first 14 counted): six or
// fewer digits get an opaque alpha byte appended.
u64 vesk_color_literal_value(const char *text, u32 len);

// Decodes one well-formed UTF-8 sequence (shortest form, at most 0x10FFFF, no surrogate) at
// text; returns its length (1 to 4) and the code point, or 0 when the bytes are not one.
u32 vesk_utf8_decode(const char *text, u32 len, u32 *code_point);
