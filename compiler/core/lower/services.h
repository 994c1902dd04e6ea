// What expression lowering asks of the function being lowered: its profile, whether bounds are
// checked, its parameters as locals, the report of a lowering error, and the answer for forms
// the checker never lets through.
#pragma once

#include "lower/lower.h"

// 1 while a compile-time function is lowered, else the module's profile (0 t0, 1 t1, 2 t2).
u32 lwr_profile(LowerCtx *ctx);
// Index and slice checks: compile-time functions, t1 and t2 code, t0 with ctx->t0_bounds.
bool lwr_bounds_checked(LowerCtx *ctx);
// Adds a parameter as a local; with a register given, types it.
void lwr_add_param_local(LowerCtx *ctx, const AstParam *param, u32 reg);
// False for literals and identifiers and through operators, casts, fields, indexes, builtin
// arguments and array elements; true for calls and every other kind.
bool lwr_expr_has_call(const AstExpr *e);
// Reports an error at the position (severity 2) through the context's DiagFn.
void lwr_error(LowerCtx *ctx, SrcPos pos, const char *message);
// Reports the message at the position only the first time the node asks; true when it did.
bool lwr_report_once(LowerCtx *ctx, const void *node, SrcPos pos, const char *message);
// Reports "internal error: <what> reached lowering" once per node, for a form the checker never
// lets through, and gives an i64 register holding 0.
u32 lwr_internal_error(LowerCtx *ctx, const AstExpr *e, const char *what);
