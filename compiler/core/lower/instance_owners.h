// Component instances made in plain code and the locals that own them: which local releases
// its instance when its scope ends, and the code that releases one.
#pragma once

#include "lower/components.h"

// Whether the local a `let` or `var` declares owns the instance it is initialised with: a fresh
// one (a component literal, or a call of a function that hands out only fresh instances) that
// is not kept anywhere else.
bool lwr_instance_decl_owns(LowerCtx *ctx, const AstStmt *decl);
// Unmounts the instance, drops its fields (and its view, when it has one) and frees its block.
void lwr_emit_instance_release(LowerCtx *ctx, u32 inst, const CompLayout *layout, SrcPos pos);
