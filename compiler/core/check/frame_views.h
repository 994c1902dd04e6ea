// Views of a coroutine's frame: a pointer or slice into one of its own locals must not be used
// after a yield could have suspended it. Run on a coroutine after its body was checked.
#pragma once

#include "check/check.h"

void co_check_frame_views(TcContext *ctx, AstFn *fn);
