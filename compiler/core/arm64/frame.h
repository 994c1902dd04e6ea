// Function frames: the layout of one function's stack frame below x29, its prologue with the
// frame record, the callee saves and a stack probe for large frames, the parameter intake, the
// blocks with their branches resolved (a branch that does not reach asks the driver for another
// attempt), the shared epilogue, and the two ways the selectors call a function of the module.
#pragma once

#include "arm64/arm64.h"

// Generates one function with blocks into the image's code buffer (no plan: every value in its
// slot). On failure ctx->error is set; a branch out of reach sets ctx->retry_needed (1: another
// attempt reaches further, 2: a B beyond ±128 MiB, which none does).
void codegen_fn_body(AFnCtx *ctx);
// Writes the epilogue, or branches to the function's latest one when that is longer than one
// instruction.
void emit_exit(AFnCtx *ctx);
// A call of module function i: through its import slot (an extern), else BL with a kind-0 fixup.
// Unless the call's stack arguments are staged already (staged: the caller gave up a callee's
// frame before them), sp is first set back to the frame's bottom (a_restore_sp).
void emit_call_fn(AFnCtx *ctx, u32 i, bool staged = false);
// sp = x29 - the frame size: gives up the frame a callee left below sp (a_keeps_frame). Every
// call begins with it, before any stack argument, in a function where some call may leave one
// (sp_restore).
void a_restore_sp(AFnCtx *ctx);
// Whether the function returns leaving its frame below sp: its result may be an address in that
// frame (a string header, a pair's wide payload, a struct), which the caller copies before its
// next call. The caller's sp then stays at the callee's frame bottom until that call restores
// it. C entries and exported functions return as C expects.
bool a_keeps_frame(const TacFn *fn);
// Whether a result of that kind may lie in the callee's frame.
bool a_kind_keeps_frame(u32 kind);
// The index of the function named exactly so, or kTacNoIndex.
u32 a_find_rt_fn(const TacModule *m, const char *name, u32 len);
// "extern fn '<name>' names no library: ..." for an extern the program cannot import.
void a_no_library(AFnCtx *ctx, const TacFn &f);
// x0 = x29 - o, the address of a temporary o bytes below x29.
void a_frame_addr(AFnCtx *ctx, u32 r, u64 o);
// Reserves n bytes of the temporary area (the cursor then rounded up to 16 when asked); the
// depth below x29 of their start.
u64 a_reserve_temp(AFnCtx *ctx, u64 n, bool align16);
