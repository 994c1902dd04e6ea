// Component instances made in plain code and the locals that own them: which local releases
// its instance when its scope ends, and the code that releases one.
#pragma once

#include "lower/components.h"

// Whether the local a `let` or `var` declares owns the instance it is initialised with: a fresh
// one (a component literal, or a call of a function that hands out only fresh instances) that
// is not kept anywhere else.
bool lwr_instance_decl_owns(LowerCtx *ctx, const AstStmt *decl);
// Which module variables and component vars own the instances they hold: each is given only
// fresh ones (its initialiser too), and the module's code keeps its instance nowhere else. An
// owner releases the instance it held when it is given another, and at the end (a module
// variable in "__vesk_fini", a var with its component's other fields in "$drop_fields").
void lwr_settle_instance_holders(LowerCtx *ctx);
// The component of a fresh instance the expression makes (a component literal, or a call of a
// function that hands out only fresh ones) when plain code may own it, else null.
const CompLayout *lwr_fresh_instance(LowerCtx *ctx, const AstExpr *e);
// Whether the function only borrows its parameter p: its body keeps it nowhere.
bool lwr_instance_param_borrowed(LowerCtx *ctx, const AstFn *fn, u32 p);
// Unmounts the instance, drops its fields (and its view, when it has one) and frees its block.
void lwr_emit_instance_release(LowerCtx *ctx, u32 inst, const CompLayout *layout, SrcPos pos);
// The same for the instance a module variable or a var holds, when it holds one (not null).
void lwr_emit_held_instance_release(LowerCtx *ctx, u32 inst, const CompLayout *layout, SrcPos pos);
