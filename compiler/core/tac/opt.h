// The per-function optimiser and what prepares a function for it: the recursion flags of a
// module, the inliner, the rare-block flags a back end plans with, and the optimiser's own
// pipeline. None of them changes the module or the function it is given; results live in the
// caller's arena, so two threads need two arenas.
#pragma once

#include "tac/tac.h"

// One byte per function (at least one), 1 for a function on a cycle of direct calls; null
// when the arena cannot hold them.
u8 *tac_recursive_fns(Arena *arena, const TacModule *m);

// A copy of function `index` with chosen direct calls replaced by the callee's body, in the
// arena: mode 0 (x86-64), 1 (AArch64), 2 (the virtual machine). The module's own record when
// nothing was inlined or the function does not qualify; null for a null module or an index
// out of range.
const TacFn *tac_inline_fn(Arena *arena, const TacModule *m, u32 index, u32 mode, const u8 *recursive);

// One byte per block, 1 for a block a back end may treat as unlikely; false (all 0) when the
// scratch memory cannot be had.
bool tac_rare_blocks(const TacFn *fn, u8 *flags);

// The optimised function: the given record itself when nothing changed or a limit applied,
// else a new record in the arena. ISA 0 for x86-64 and the virtual machine, 1 for AArch64.
const TacFn *tac_opt_fn_isa(Arena *arena, const TacFn *fn, u32 isa);
const TacFn *tac_opt_fn(Arena *arena, const TacFn *fn);

// What `vesk disasm --stage opt` shows: every live function with blocks and no machine code is
// inlined and optimised (arm: the AArch64 choices) into a new function array of the module, in
// the module's arena. False, with the module unchanged, when the arena fails.
bool tac_optimize_module_for_listing(TacModule *m, bool arm);
