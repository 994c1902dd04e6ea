// The purity of operator methods: an operator (a type's op_add, op_eq and their kin) and what
// it calls directly may not call an extern function or through a function pointer, allocate,
// mutate a global or write through a global's address, access memory volatilely, or be
// machine code. Each offending operator method gets one error.
#pragma once

#include "front/diag.h"
#include "tac/tac.h"

// True when every operator method is pure (also when the records cannot be had); false when
// at least one error was reported.
bool tac_check_operator_purity(TacModule *m, DiagFn diag, void *user);
