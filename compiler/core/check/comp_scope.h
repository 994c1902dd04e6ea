// The scope a component's methods, defaults and view see: its self pointer, props, vars and
// states, its methods and var setters by their short names, and a __fire_ function per event.
#pragma once

#include "check/check.h"

void push_component_scope(TcContext *ctx, AstComponent *comp);
// Every method of the module's own components, with the component's members in scope.
void check_component_methods(TcContext *ctx);
