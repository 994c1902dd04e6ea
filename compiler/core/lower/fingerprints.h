// Value fingerprints: a 64-bit FNV-1a mix of a value's contents, computed by generated code at
// run time so that later code can tell cheaply whether the value changed.
#pragma once
#include "lower/lower.h"

// Emits the fingerprint of the value of the type at the address into a new i64 register:
// compile-time facts (offsets, element sizes, counts up to 4) unrolled, loops over run-time
// lengths and longer arrays, slices followed four levels deep.
u32 lwr_emit_fingerprint(LowerCtx *ctx, u32 addr, const TypeRef *type, SrcPos pos);
