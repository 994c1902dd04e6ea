// The rules of threads and events that expressions meet: a module variable used by a function,
// a call of another thread's fn, a fire inside a thread's fn, and the handler an event is bound
// to.
#pragma once

#include "check/check.h"

// A module variable named at pos: a mutable one is recorded for the function being checked
// (the thread-reach search reads the records) and refused inside a thread's fn.
void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *name, u32 len);
// A fire in a thread's fn, the call of "__tfire"; its type is void.
RType check_fire(TcContext *ctx, AstExpr *call);
// True after refusing a call of a top-level thread's fn that must not be made directly.
bool check_thread_direction(TcContext *ctx, AstExpr *call);
// The handler bound to an event in a component instantiation or a view node: a function, or a
// method of the current component, whose parameters are the event's and whose result is void.
void check_event_binding(TcContext *ctx, const AstEvent *event, AstExpr *value, SrcPos pos, AstComponent *current);
