// Instruction selection on the generic path: every TAC instruction loads its operands from
// their slots into fixed scratch registers (rax a and the result, rcx b, rdx c and a second
// result, r11 a call target), computes and stores its result back.
#pragma once

#include "x64/x64.h"

// Appends the code of one instruction.
void emit_instr(XFnCtx *ctx, const TacIns *in);
// The heap and string operations: calls of the runtime's functions found by name, or the
// inline sequences that stand in for a missing one (strings.cpp).
void emit_heap_op(XFnCtx *ctx, const TacIns *in);
// Whether an instruction runs an inline sequence that allocates through "rt_alloc" (or
// HeapAlloc) and so needs the out-of-memory trap; whether it cannot run without "rt_alloc".
bool x_allocates(const TacModule *m, const TacIns &in, i32 target);
bool x_needs_rt_alloc(const TacModule *m, const TacIns &in);

// Floating point (float.cpp): add, sub, mul and div with a float operand, the comparisons with
// one, casts from or to a float kind and fsqrt; register forms where the plan gave XMM
// registers, else the generic forms.
void x_float_arith(XFnCtx *ctx, const TacIns *in);
void x_float_compare(XFnCtx *ctx, const TacIns *in);
void x_float_cast(XFnCtx *ctx, const TacIns *in);
void x_fsqrt(XFnCtx *ctx, const TacIns *in);
// The float compare of a branch (cmp_lt, cmp_le, cmp_gt, cmp_ge): ucomis of the operands and
// the condition (above, or above or equal) under which it holds; not taken on a NaN.
u8 x_fcmp(XFnCtx *ctx, u32 op, const TacOperand &a, const TacOperand &b);

// move_bytes and fill_bytes inline (bytes.cpp): rep movsb / rep stosb from 64 bytes, 8-byte
// and byte loops below, a backward copy when the destination starts inside the source.
void emit_move_bytes(XFnCtx *ctx, const TacIns *in);
void emit_fill_bytes(XFnCtx *ctx, const TacIns *in);
// The small forward loops of both; appends its exit jump's rel32 field to the list.
void x_small_forward(XBuf *b, bool fill, u32 *jumps, u32 *jump_count);
// Whether a call or call_ind returns two words (rdx and rax): a callee without a C signature
// whose result is optional or fallible, or a call_ind of the pair convention. The call keeps
// them in 16 bytes of its own in the frame, whose address becomes the destination.
bool x_pair_call(const TacModule *m, const TacIns *in);
// The vector instructions (vector.cpp): one vec or vec_get, each vector in the xmm register
// or the 16-byte slot the plan gave it, else at the address its value holds; with a_mem,
// operand a of a vec is read from that memory operand.
void emit_vec_mem_at(XFnCtx *ctx, const TacIns *in, const XMem *a_mem);
// An alloca the plan keeps in a vector register (zeroed by pxor) or a 16-byte slot (zeroed
// through xmm4), nothing when its first use writes all 16 bytes; false for any other alloca.
bool emit_vec_alloca(XFnCtx *ctx, const TacIns *in);
// The xmm register of vector value v, 255 none.
u8 x_vreg(const XFnCtx *ctx, u32 v);
// xmm x = vector value v (from its register, its slot, or the address it holds, loaded into via
// when it is in no register); vector value v = xmm x (its address into rdx when needed).
void x_vec_load(XFnCtx *ctx, u32 x, u32 v, u32 via);
void x_vec_store(XFnCtx *ctx, u32 v, u32 x);
// movdqu xmm, [m] (opcode 6F) or movdqu [m], xmm (7F).
void sse_rm(XBuf *b, u8 opcode, u32 xmm, const XMem &m);
