// Reads "tac-full 1" text back into a module, so that tests of TAC, of the virtual machine and
// of lowering can write their programs as text, and every dump can be read and printed again.
//
// It takes every line the writer produces. For text written by hand it is lenient where that
// costs nothing: list headers and their counts, the lines of a function before its blocks, the
// fields of a line and an instruction's position may be left out (they read as 0, "-" or the
// writer's defaults); a count that is given must match the lines that follow. An instruction's
// details (what the writer derives from its fields, such as "callee=" or "unsigned=") are read
// over. A "drop_fn" flag reads back as the identity 1, and relocated words as zeros.
#pragma once

#include "tac/tac.h"

struct TacReadError {
    u32 line;           // 1-based line of the fault
    char message[256];  // what was expected there
};

// True with the module built in the arena (null for the text of a null module); false with the
// line and what was expected, when the text is not "tac-full 1".
bool tac_read_full(Arena *arena, const char *text, u64 len, TacModule **out, TacReadError *error);
