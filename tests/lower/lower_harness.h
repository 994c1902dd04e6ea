// Lowers the functions of a checked module whose body is a single `return E;` into TAC, each
// ending in `ret`, so that tests can list the expression lowering or run it in the virtual
// machine before the statement lowering exists. Every other function gets an empty body.
#pragma once

#include "lower/lower.h"

struct HarnessResult {
    TacModule *tac;     // the lowered module, in the arena given
    u32 errors;         // lowering errors reported
    u8 *lowered;        // per function: 1 when its return expression was lowered
};

// The module must have passed the checker. TAC function i is the i-th function of the list.
HarnessResult lower_return_functions(Arena *arena, AstModule *module, DiagFn diag, void *user, bool t0_bounds);
