// A component's view at run time: the view nodes "$init_view" builds into the instance's
// children, the "$eval_cond", "$build_cond" and "$eval_list" functions of its conditionals and
// lists, the "$update_prop" functions of its prop bindings and the "$deps" table that names
// them per var.
#pragma once

#include "lower/lower.h"

struct CompLayout;

// Functions the view of the component may add, for the driver's reservation.
u32 lwr_view_fn_bound(const AstComponent *c);
// Creates the view functions of the component (names and signatures); false when the arena
// fails.
bool lwr_create_view_fns(LowerCtx *ctx, CompLayout *layout);
// Gives the "$eval_cond", "$build_cond" and "$eval_list" functions their bodies.
void lwr_lower_view_fns(LowerCtx *ctx, CompLayout *layout);
// The construction of the instance's view, inside "$init_view"; then the "$update_prop"
// bodies of the bindings it recorded.
void lwr_emit_init_view_body(LowerCtx *ctx, CompLayout *layout, u32 inst, SrcPos pos);
// The address of the component's "$deps" table, built inside "$vtable"; kTacNoReg when the
// view has nothing to depend on.
u32 lwr_emit_view_deps(LowerCtx *ctx, CompLayout *layout, SrcPos pos);
