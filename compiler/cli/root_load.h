// The root file of a command, read for the compile's road (compile/entry.h): its text, and the
// driver's search list, target and diagnostics around it.
#pragma once

#include "compile/entry.h"

// The input for path: its text into *text (heap; the caller frees it once the arena is gone),
// the platform's declarations and the #test region as asked, the search list, the target, and
// g_diag_ctx receiving the diagnostics. False after "cannot read '%s'".
bool root_input(const char *path, bool platform, bool tests, RootInput *in, char **text);
