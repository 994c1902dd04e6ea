// Instruction selection on the generic path: every TAC instruction loads its operands from
// their slots into fixed scratch registers (rax a and the result, rcx b, rdx c and a second
// result, r11 a call target), computes and stores its result back. What a later stage builds
// (floating point, vectors, most string operations, byte copies) stops the generation with a
// message instead of emitting nothing.
#pragma once

#include "x64/x64.h"

// Appends the code of one instruction.
void emit_instr(XFnCtx *ctx, const TacIns *in);
// heap_alloc, heap_free, string_drop and string_build: calls of the runtime's functions found
// by name, or their stand-ins when a function is missing (strings.cpp).
void emit_heap_op(XFnCtx *ctx, const TacIns *in);
// Whether a call or call_ind returns two words (rdx and rax): a callee without a C signature
// whose result is optional or fallible, or a call_ind of the pair convention. The call keeps
// them in 16 bytes of its own in the frame, whose address becomes the destination.
bool x_pair_call(const TacModule *m, const TacIns *in);
