// Call expressions and pipes, and the return of an inlined body.
#pragma once

#include "lower/lower.h"

// The call's value: a register of the result's kind, the address of a fresh copy for a result
// that lives in memory, an i64 register for a void function.
// Whether the function is an extern of the compile-time library "__ct__".
bool lwr_is_ct_intrinsic(const AstFn *fn);
// Whether this thread lowers a compile-time unit now, where every extern lowers as a plain call.
void lwr_set_ct_unit(bool on);
u32 lwr_lower_call(LowerCtx *ctx, const AstExpr *e);
// `x |> f(a)` lowered exactly as the call `f(x, a)`; an unknown function is an error.
u32 lwr_lower_pipe(LowerCtx *ctx, const AstExpr *e);
// A return inside a body being inlined: the value stored into the result local, the body's
// cleanups, a jump to the exit block.
void lwr_lower_inline_return(LowerCtx *ctx, const AstStmt *s);
// The pieces of a call that other call forms share: an argument lowered for a parameter type,
// a result that lives in memory copied out, and the end of the call's temporaries.
u32 lwr_lower_call_arg(LowerCtx *ctx, const AstExpr *arg, const TypeRef *type);
u32 lwr_call_copy_result(LowerCtx *ctx, const TypeRef *ret, u32 kind, u32 reg, SrcPos pos);
void lwr_call_end(LowerCtx *ctx, u32 mark, SrcPos pos);
