// Calls across the C boundary and the language convention's stack arguments on System V.
#pragma once

#include "x64/x64.h"

// A call of a function with a C signature (callee the function index, or -1 for a call
// through the pointer in operand a), its arguments the staged ones. Integer, pointer and bool
// scalars only; any other piece stops the generation as not supported yet.
void emit_cabi_call(XFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee);
// Pushes the staged arguments past the sixth integer and the eighth float of a call in the
// language convention, the first of them at the lowest address.
void sysv_push_stack_args(XFnCtx *ctx, u32 n);
// E8 00 00 00 00; the offset of its rel32 field.
u32 emit_call_rel32(XBuf *b);
