// The type rows of a module: the struct, union, tagged-union and enum tables that the module
// driver builds before any function is lowered, laid out and settled.
#pragma once

#include "lower/lower.h"

// Fills ctx's struct, tagged and enum tables from ctx->ast and its imports (imported names
// dotted "m.Name"), sets alias rows, struct indexes of named fields and managed flags, and
// runs the layout fixpoint. False when the arena failed.
bool lwr_build_type_rows(LowerCtx *ctx);
// Records the operator methods ("op_add" ... "op_gte") of the module's functions in the
// struct rows' slots; TAC function i must be the i-th function of the module's list.
void lwr_fill_op_slots(LowerCtx *ctx);
// Marks managed every struct and tagged row that holds a string or a managed field (a struct
// with a drop hook is managed itself), over nesting.
void lwr_settle_managed(LowerCtx *ctx);
