// The program check of a load: what the context forbids that only the linked program shows
// (recursion, allocating and building strings), judged in the script's own functions.
#pragma once

#include "embed/embed.h"

// False after reporting every refusal at stage 3 (or when its memory cannot be had).
bool ev_program_check(VmInstance *in, const TacModule *m);
