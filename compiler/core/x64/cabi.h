// Calls across the C boundary, the parameters and results of C entries (System V on linux,
// macos and orvo; Win64 on win64 and uefi), each following the plan vesk_cabi_plan_call
// makes, and the language convention's stack arguments on System V.
#pragma once

#include "x64/x64.h"

// A call of a function with a C signature (callee the function index, or -1 for a call
// through the pointer in operand a), its arguments the staged ones. An optional or fallible
// result travels as the struct {i64 tag, i64 payload}; it is copied to the call's own 16
// bytes, whose address the destination gets.
void emit_cabi_call(XFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee);
// Whether the signature's result is an optional or fallible pair (16 bytes of the call area,
// and 16 of the call's own when it has a destination).
bool x_cabi_pair_result(const CabiSig *sig);
// The parameters of a C entry from where C put them, into their slots: scalars extended to
// their C kind, an aggregate in pieces rebuilt in the call area and passed on as its address,
// one on the caller's stack as that address; the hidden result pointer saved.
void x_cabi_entry_params(XFnCtx *ctx);
// The return of a C entry: its value where C expects it (rax, rdx, xmm0, xmm1, or copied
// through the saved hidden pointer), then the epilogue.
void emit_cabi_entry_return(XFnCtx *ctx, const TacIns *ret);
// Pushes the staged arguments past the sixth integer and the eighth float of a call in the
// language convention, the first of them at the lowest address.
void sysv_push_stack_args(XFnCtx *ctx, u32 n);
// E8 00 00 00 00; the offset of its rel32 field.
u32 emit_call_rel32(XBuf *b);
// Tests only, per thread: the k-th C plan record allocated from now on is refused (0: none).
void x_cabi_test_fail_plan(u32 k);
