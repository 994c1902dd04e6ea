// The rules of threads and events that expressions meet: a module variable used by a function,
// a call of another thread's fn, a fire inside a thread's fn, and the handler an event is bound
// to. This build has them as stubs: a construct whose rule would judge something says it is not
// checked in this build yet, once, and nothing passes unjudged.
#pragma once

#include "check/check.h"

// A module variable named at pos.
void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *name, u32 len);
// A fire in a thread's fn, the call of "__tfire"; its type is void.
RType check_fire(TcContext *ctx, AstExpr *call);
// True after refusing a call of a top-level thread's fn that must not be made directly.
bool check_thread_direction(TcContext *ctx, AstExpr *call);
// The handler bound to an event in a component instantiation.
void check_event_binding(TcContext *ctx, const AstEvent *event, AstExpr *value, SrcPos pos, AstComponent *current);
