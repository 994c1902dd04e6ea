// Exact number text: doubles printed from their bits, the same on every platform and locale.
#pragma once

#include "base.h"

// Writes x as the C conversion "%.*g" would with the precision clamped to 1..17 (0, and
// anything negative as i32, count as 1), computed exactly and rounded half to even; "nan",
// "inf", "-inf", "0" and "-0" for the special values. Writes at most cap - 1 characters and a
// NUL (nothing when cap is 0) and returns the length of the whole text, as snprintf does.
u64 vesk_fmt_g(char *buf, u64 cap, f64 x, u32 precision);
