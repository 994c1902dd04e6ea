// The TAC verifier: checks every instruction against the opcode table and every index against
// the module. It runs after every pass in builds with assertions, and in tests.
#pragma once

#include "front/diag.h"
#include "tac/tac.h"

enum TacVerifyLevel : u32 {
    TAC_VERIFY_BASIC = 0,   // what any pass may produce: a block without terminator falls through
    TAC_VERIFY_STRICT = 1,  // lowering's output and fixtures: every block ends in its only
                            // ret, jump or branch
};

// The number of faults found; each is reported (severity error, at the instruction's position
// when there is one) until 64 were, then one more report says how many there were in all.
u32 tac_verify(const TacModule *m, u32 level, DiagFn diag, void *user);

// In builds with assertions: verifies the module and, when it is malformed, prints the faults
// to standard error with the pass's name and aborts. Nothing in release builds.
void tac_debug_verify(const TacModule *m, const char *pass);
