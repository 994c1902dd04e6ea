// Function frames: the layout of one function's stack frame, its prologue with the stack
// probe, the callee saves, the parameter intake, the blocks, the shared epilogue and the
// Win64 unwind codes; and the two ways the selectors call a function of the module.
#pragma once

#include "x64/x64.h"

// Generates one function with blocks into the image's code buffer, its blocks in the plan's
// order (without a plan every value in its slot, every instruction through emit_instr). Needs
// the context's image, function, module, target and save masks; on failure ctx->error is set.
void codegen_fn_body(XFnCtx *ctx, X64Plan *plan = nullptr);
// Writes the epilogue, or jumps to the function's latest one when that is shorter.
void emit_exit(XFnCtx *ctx);
// The Win64 UNWIND_INFO of the function just generated into ctx->unwind (none when the
// prologue cannot be described).
void x_build_unwind(XFnCtx *ctx);
// Whether the body uses rsi and rdi as scratch (the inline string and heap sequences).
bool x_scratch_rsi_rdi(const TacModule *m, const TacFn *fn);
// A call of module function i: through its import slot (an extern with a library on win64,
// linux, macos and uefi), else call rel32. Unless the call's stack arguments are staged
// already (staged: the caller did it before them), rsp is first set back to the frame's
// bottom (x_restore_rsp).
void emit_call_fn(XFnCtx *ctx, u32 i, bool staged = false);
// lea rsp, [rbp - frame size]: gives up the frame a callee left below rsp (x_keeps_frame).
// Every call begins with it, before any stack argument.
void x_restore_rsp(XFnCtx *ctx);
// Whether the function returns leaving its frame below rsp: its result may be an address in
// that frame (a string header, a pair's wide payload, a struct), which the caller copies
// before its next call. The caller's stack pointer then stays at the callee's frame bottom
// until that call restores it. C entries and exported functions return as C expects.
bool x_keeps_frame(const TacFn *fn);
// The index of the function named exactly so, or kTacNoIndex.
u32 find_rt_fn(const TacModule *m, const char *name, u32 len);
// Whether the extern gets an inline kernel-call stub: "__syscall" and more, on linux and orvo.
bool x_is_syscall_stub(const TacFn &f, i32 target);
