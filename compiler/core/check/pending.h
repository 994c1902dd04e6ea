// The phases of a check whose rules this build does not have yet. Each looks for the first
// declaration its rules would check and says there, once, that it is not checked in this build
// yet: a module those rules would judge never passes unjudged. A phase with nothing to check
// does nothing.
#pragma once

#include "check/check.h"

void pending_components(TcContext *ctx);
