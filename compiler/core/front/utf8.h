// UTF-8: the one decoder of a character and the one encoder of a code point.
#pragma once

#include "base.h"

// The length (1 to 4) of the well-formed UTF-8 sequence at bytes, of which avail are there, and
// its code point (when code_point is not null); 0 when none starts there: a continuation or
// invalid lead byte, a sequence cut off or with a wrong continuation byte, an overlong form, a
// surrogate or a value above U+10FFFF, or nothing available.
u32 lsp_utf8_char(const char *bytes, u64 avail, u32 *code_point);
// Writes the UTF-8 bytes of a code point (at most U+10FFFF) and returns how many (1 to 4).
u32 vesk_utf8_put(char *out, u32 code_point);
