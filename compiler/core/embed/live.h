// The contexts and instances alive: every export looks its pointer up here first, so that a
// null, destroyed or foreign pointer is refused, never read.
#pragma once

#include "embed/embed.h"

enum EvKind : u8 {
    EV_CONTEXT = 1,
    EV_INSTANCE = 2,
};

// Enters an object; false when the table cannot grow (the object is then not to be handed out).
bool ev_live_add(const void *object, u8 kind);
void ev_live_remove(const void *object);
// The object when it is alive and of that kind, else null.
VmContext *ev_live_context(const VmContext *c);
VmInstance *ev_live_instance(const VmInstance *in);
