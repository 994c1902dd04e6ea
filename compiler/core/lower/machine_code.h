// Functions written as machine code: their bodies are assembled into the function's
// `TacAsm` record, and their only block holds one `asm` instruction.
#pragma once

#include "lower/lower.h"

// Assembles the bodies the declaration has (x86-64 under both conventions, AArch64) into the
// TAC function at the index. A body that does not assemble leaves the function without one;
// the assembler reported why.
void lwr_lower_machine_code_fn(LowerCtx *ctx, AstFn *f, u32 index);
