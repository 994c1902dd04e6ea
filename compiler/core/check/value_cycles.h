// Structs, unions and tagged unions that hold themselves by value, directly or through others:
// such a type has no size, and the cycle is named where it is declared.
#pragma once

#include "check/check.h"

// Reports each cycle of by-value fields once, at the declaration it comes back to.
void check_value_cycles(TcContext *ctx);
