// The functions the module driver generates for each component: its methods (the instance
// first), "$alloc", "$free_block", "$vtable" with its "$vt" table, "$init_props", "$init_vars",
// "$init_view", "$drop_fields", the setters and the stubs of dispatch methods it leaves out.
#pragma once

#include "lower/lower.h"

// The layouts of the module's components and their dispatch positions; false when the arena
// fails.
bool lwr_build_comp_layouts(LowerCtx *ctx);
// Functions the component generation may add, for the driver's reservation.
u32 lwr_comp_fn_bound(const AstModule *m);
// Creates every component function (names and signatures), before any body is lowered.
bool lwr_create_comp_fns(LowerCtx *ctx);
// Gives them their bodies, after the module's own functions.
void lwr_lower_comp_fns(LowerCtx *ctx);
