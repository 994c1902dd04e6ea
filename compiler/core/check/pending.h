// The phases of a check whose rules this build does not have yet. Each looks for the first
// declaration its rules would check and says there, once, that it is not checked in this build
// yet: a module those rules would judge never passes unjudged. A phase with nothing to check
// does nothing.
#pragma once

#include "check/check.h"

// Also fills the module-variable table, silently, so that function bodies find the variables.
void pending_values(TcContext *ctx);
void pending_thread_reach(TcContext *ctx);
void pending_components(TcContext *ctx);
