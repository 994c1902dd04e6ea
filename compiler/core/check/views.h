// Component views and initial values: the view tree's instances, conditions, loops and slot
// references against the components the module sees, and the prop defaults and var
// initialisers of every component, each with the component's members in scope.
#pragma once

#include "check/check.h"

// The node and every sibling after it; in_for is set for the top-level nodes of a view `for`
// body, the only ones that may carry "key".
void check_view_node(TcContext *ctx, AstViewNode *node, AstComponent *current, bool in_for);
void check_components(TcContext *ctx);
