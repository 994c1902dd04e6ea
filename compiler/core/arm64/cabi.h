// Calls across the C boundary on AArch64 (AAPCS64 on linux-arm64, Apple's variant on
// macos-arm64): the call planner's CabiPlan says where every argument and the result travel, so
// the code here serves both. x12 holds an aggregate's address, x13 a piece in transit, x16 the
// target of an indirect call.
#pragma once

#include "arm64/arm64.h"

// A call of a function with a C signature (callee the function index, or -1 for a call through
// the pointer in operand a), its arguments the staged ones. A struct result lands in bytes of
// the call's own in the frame, whose address becomes the destination.
void a64_emit_cabi_call(AFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee);
// The parameter intake of a C entry, right after its prologue.
void a64_cabi_entry_params(AFnCtx *ctx);
// The result of a C entry into the C convention's registers (x0 = 0 when there is none).
void a64_emit_cabi_entry_return(AFnCtx *ctx, const TacIns *ret);
// The bytes of frame a C call's result needs of its own (0 for a result in registers only).
u32 a64_cabi_result_bytes(const CabiSig *sig);
