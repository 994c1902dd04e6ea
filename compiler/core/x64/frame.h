// Function frames: the layout of one function's stack frame, its prologue with the stack
// probe, the callee saves, the parameter intake, the blocks, the shared epilogue and the
// Win64 unwind codes; and the two ways the selectors call a function of the module.
#pragma once

#include "x64/x64.h"

// Generates one function with blocks into the image's code buffer (no plan: every value in
// its slot). Needs the context's image, function, module, target and save masks; on failure
// ctx->error is set.
void codegen_fn_body(XFnCtx *ctx);
// Writes the epilogue, or jumps to the function's latest one when that is shorter.
void emit_exit(XFnCtx *ctx);
// The Win64 UNWIND_INFO of the function just generated into ctx->unwind (none when the
// prologue cannot be described).
void x_build_unwind(XFnCtx *ctx);
// Whether the body uses rsi and rdi as scratch (the inline string and heap sequences).
bool x_scratch_rsi_rdi(const TacModule *m, const TacFn *fn);
// A call of module function i: through its import slot (an extern with a library on win64,
// linux, macos and uefi), else call rel32.
void emit_call_fn(XFnCtx *ctx, u32 i);
// The index of the function named exactly so, or kTacNoIndex.
u32 find_rt_fn(const TacModule *m, const char *name, u32 len);
// Whether the extern gets an inline kernel-call stub: "__syscall" and more, on linux and orvo.
bool x_is_syscall_stub(const TacFn &f, i32 target);
