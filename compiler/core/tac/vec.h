// The meaning of the 44 vector operations, as two pure functions of the operand bytes: the
// virtual machine calls them for every vector instruction, and the back ends' SSE and NEON
// sequences must agree with them for the lane types the language admits.
#pragma once

#include "front/base.h"

// vec: writes the 16-byte result of operation op on lanes of kind lane. The result starts as
// zeros, except for set, which starts from the 16 bytes already at result. a and b are 16-byte
// operands (null reads as zeros); x is the scalar (splat value, shift count, set value, the
// immediate of an operation whose b is one), y the lane index of set. An op above 43 copies a.
void tac_vec_exec(u32 op, u32 lane, u8 *result, const u8 *a, const u8 *b, u64 x, u64 y);

// vec_get: the scalar result of op (get, any, all, min_lanes, max_lanes) over the 16 bytes at
// src; x is get's lane index.
i64 tac_vec_get_exec(u32 op, u32 lane, const u8 *src, i64 x);
