// Instruction selection on the generic path: every TAC instruction loads its operands from their
// homes into fixed scratch registers (x0 a and the result, x1 b, x2 c and a second result, x9
// addresses of atomics and float staging, x16 a call target, v0 and v1 float operands), computes
// and stores its result back. What has no code stops the generation with a message.
#pragma once

#include "arm64/arm64.h"

// Appends the code of one instruction.
void emit_instr(AFnCtx *ctx, const TacIns *in);
// Whether a call or call_ind returns two words (x1 and x0): a callee without a C signature whose
// result is optional or fallible, or a call_ind of the pair convention. The call keeps them in
// 16 bytes of its own in the frame, whose address becomes the destination.
bool a_pair_call(const TacModule *m, const TacIns *in);

// heap_alloc, heap_free and the string opcodes (strings.cpp).
void emit_string_op(AFnCtx *ctx, const TacIns *in);
// move_bytes and fill_bytes: self-contained loops, memmove semantics for the copy (bytes.cpp).
void emit_move_bytes(AFnCtx *ctx, const TacIns *in);
void emit_fill_bytes(AFnCtx *ctx, const TacIns *in);
// Clears n 8-byte words from the address in register r (kept), through x16 and x17: what an
// alloca hands out, zeroed on every run as the VM's are.
void emit_zero_words(ABuf *b, u32 r, u64 n);
// vec and vec_get, on 16 bytes of memory the value addresses (vec.cpp).
void emit_vec(AFnCtx *ctx, const TacIns *in);
void emit_vec_get(AFnCtx *ctx, const TacIns *in);
// A call of the trap handler with the line of that string index (strings.cpp); BRK #0 when the
// module has no handler.
void a_trap_line(AFnCtx *ctx, u32 line);
