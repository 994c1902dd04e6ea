// Dead-code elimination over a linked program: functions no root reaches (following only the
// blocks that can run, with branches on parameters that every call passes as one constant cut
// to the side it selects) are flagged dead and given a trapping body, and strings and tables no
// surviving code names are emptied. Indices stay as they were: they are identities.
#pragma once

#include "tac/tac.h"

// The process-wide switch, on at start-up; off, tac_dce does nothing ("--no-dce").
void vesk_set_dce(int on);
int vesk_dce_enabled();

// 1 when it ran to the end; 0 when it did nothing (null module, switched off, already run, no
// entry point in a program) or its working memory could not be had.
int tac_dce(TacModule *m, const DceOptions *options);

// Replaces the function's body by `trap` of the message string and `ret`; false when the
// block cannot be created.
bool make_trap_body(TacFn *fn, u32 message);
// The function's name is exactly the text.
bool name_is(const TacFn *fn, const char *text);
// The name begins with the text and is longer than it.
bool name_starts(const TacFn *fn, const char *text);
// The name the function is linked by (its export or import name, else its name) is the text.
bool import_is(const TacFn *fn, const char *text);
