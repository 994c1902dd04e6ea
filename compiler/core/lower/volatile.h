// Places reached through volatile pointers: one load_volatile or store_volatile per access, so
// neither a back end nor the virtual machine merges, drops or reorders them.
#pragma once

#include "lower/lower.h"

// A ptr register holding the marked place's address (no access).
u32 lwr_volatile_addr(LowerCtx *ctx, const AstExpr *place);
// The place's scalar, read with one load_volatile.
u32 lwr_volatile_read(LowerCtx *ctx, const AstExpr *place);
// A plain or compound assignment to a marked place; false (nothing emitted) for any other.
bool lwr_volatile_assign(LowerCtx *ctx, const AstStmt *s);
