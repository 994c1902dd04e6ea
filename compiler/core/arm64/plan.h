// The AArch64 function plan: before an optimised function is emitted, its values are given
// registers through the shared allocator, one class for general values (x19 … x28) and one for
// floats (d8 … d15); vector values stay in memory. Every instruction the generic path emits
// keeps its operands and results apart (early results), so its scratch registers and calls
// never meet a planned value; the fast path emits what it accepts on the registers directly. A
// leaf the fast path emits whole keeps its values in x10 … x15 and has no frame at all.
// Whatever step of the plan fails, the function takes the generic path with no table left.
#pragma once

#include "arm64/arm64.h"
#include "x64/regalloc.h"

// Plans the function the context holds: true with ctx->phys_of and ctx->freg_of filled (heap)
// and the used callee-saved registers in save_gpr and save_fpr; false with every table null.
bool a_plan_build(AFnCtx *ctx);
// Frees the tables a plan filled and nulls them.
void a_plan_free(AFnCtx *ctx);
// The fast path takes the instruction: an integer add, sub, mul, and, or, xor, a constant, a
// compare of 64-bit integers, a load or store through a pointer or at a field, a branch or a
// jump.
bool a_fast(const AFnCtx *ctx, const TacIns *in);
// Emits an instruction a_fast accepts on the value homes; a jump or branch to the block emitted
// next (next, or kTacNoIndex) falls through to it.
void a_emit_fast(AFnCtx *ctx, const TacIns *in, u32 next);

// Test hooks of this thread. The k-th fail step of the following plans fails (0: none); the
// number of fail steps passed since the last call.
void a_plan_test_fail_step(u32 k);
u32 a_plan_test_steps();
// Called with every class's allocator input and answer (cls 0 general, 1 float) before the
// answer is freed; null to stop.
using APlanObserver = void (*)(const RaInput *in, const RaOutput *out, u32 cls, void *user);
void a_plan_test_observe(APlanObserver fn, void *user);
