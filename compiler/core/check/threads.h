// The rules of threads and events that expressions meet: a module variable used by a function,
// a call of another thread's fn, a fire inside a thread's fn, and the handler an event is bound
// to.
#pragma once

#include "check/check.h"

// A module variable named at pos: a mutable one is recorded for the function being checked
// (the thread-reach search reads the records) and refused inside a thread's fn.
void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *name, u32 len);
