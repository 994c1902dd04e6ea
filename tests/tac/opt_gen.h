// Random well-formed TAC programs for judging the optimiser: the shapes lowering produces
// (values through typed locals, bounded counting loops, base + i x 24 array accesses, small
// if-diamonds, two-sided range tests, globals read and written in loops, private frames with
// field accesses, addc chains, calls of small leaf functions, (i + 1) mod n counters, float
// division by powers of two), every register defined before it is read and no divisor 0.
// "main" folds every local, global and array word into a checksum it stores and returns.
#pragma once

#include "tac/tac.h"

struct OptGenOptions {
    u32 segments = 8;  // top-level pieces of main
    u32 depth = 2;     // most nesting of loops and diamonds
};

// A new module in the arena holding the program of the seed.
TacModule *opt_gen_program(Arena *arena, u64 seed, const OptGenOptions &options = OptGenOptions{});
