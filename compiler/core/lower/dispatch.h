// Calls through a component's dispatch table: the slot of a dispatch declaration or of a
// constraint field in the program's table, the byte offset of a slot, dispatch calls, the
// address of a constraint field and `is` tests against component types.
#pragma once

#include "lower/lower.h"

// Slot i at 8 i below 32, at 8 i + 56 from 32 on; bytes 256 to 311 hold the table's own words.
u32 lwr_vt_slot_offset(u32 slot);
// The position of the dispatch declaration with the name and signature; with no signature
// known, of the only declaration with the name (several are reported as ambiguous).
i32 lwr_find_dispatch(LowerCtx *ctx, const char *name, u32 len, const AstDispatch *decl, SrcPos pos);
i32 lwr_find_constraint_field(LowerCtx *ctx, const char *name, u32 len, const TypeRef *type);
u32 lwr_emit_constraint_field_addr(LowerCtx *ctx, u32 inst, u32 slot, SrcPos pos);
// A method call o.m(...) that goes through o's dispatch table; false when it is none.
bool lwr_lower_dispatch_call(LowerCtx *ctx, const AstExpr *e, u32 *out);
u32 lwr_lower_dispatch_expr(LowerCtx *ctx, const AstExpr *e);
// The declared result type of a call through a constraint's dispatch (a dispatch expression or
// o.m(...) on a constrained component), or null for any other expression.
const TypeRef *lwr_dispatch_ret_type(LowerCtx *ctx, const AstExpr *e);
// x is T for a component type T: every constraint of T present in x's table.
u32 lwr_lower_comp_is(LowerCtx *ctx, const AstExpr *e, const TypeRef *t);
// The declared type of the constraint field a field access names, or null.
const TypeRef *lwr_constraint_field_type(LowerCtx *ctx, const AstExpr *e);
// A read of a constraint field through an instance's table; false when it is none.
bool lwr_lower_constraint_read(LowerCtx *ctx, const AstExpr *e, u32 *out);
