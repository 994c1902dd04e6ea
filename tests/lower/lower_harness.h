// Lowers the functions of a checked module whose body is a single `return E;` into TAC, each
// ending in `ret`, so that tests can list the expression lowering or run it in the virtual
// machine before the statement lowering exists. Every other function gets an empty body.
#pragma once

#include <cstdio>

#include "lower/lower.h"

struct HarnessResult {
    TacModule *tac;     // the lowered module, in the arena given
    u32 errors;         // lowering errors reported
    u8 *lowered;        // per function: 1 when its return expression was lowered
    LowerCtx *ctx;      // the context, with the module's type rows
};

// One line per struct, union and tagged row of the context: "struct <name> <size> <align>
// <offset>,...", "union <name> <size> <align>", "tagged <name> <size> <align> <variant
// offsets>|..." (a variant without payload prints "-").
void print_layouts(const LowerCtx *ctx, FILE *out);

// The module must have passed the checker. TAC function i is the i-th function of the list.
// With conditions set, a bool result is lowered as a condition: folded to a constant when
// it is known at compile time, else branching to a block returning 1 and one returning 0.
HarnessResult lower_return_functions(Arena *arena, AstModule *module, DiagFn diag, void *user, bool t0_bounds,
                                     bool conditions = false);
