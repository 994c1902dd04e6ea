// Arguments that are global memory: a callee handed a global's bytes by address could see them
// change under it when it writes globals, so such an argument is copied before the call unless
// the callee provably writes nothing outside its locals, or its result may view the argument.
#pragma once

#include "lower/lower.h"

// Whether a value of the type may hold a view of other memory (a pointer or slice).
bool lwr_type_may_view(LowerCtx *ctx, const TypeRef *t);
// Whether the place may be memory a callee reaches: a global, a field of a global struct, an
// element of a global array, a local whose address is shared, whatever a pointer or slice
// reaches (a dereference, a field or element through one), a payload unwrapped from such a
// place, or an element a walk views in place in one of these or in a slice.
bool lwr_expr_global_place(LowerCtx *ctx, const AstExpr *e);
// Whether a call of the function being lowered reaches the local both by value and by
// reference, or the local's address or a view of it is kept.
bool lwr_local_shared(LowerCtx *ctx, const char *name, u32 len);
// Whether the call may write memory outside the locals of the function being lowered.
bool lwr_call_may_write_globals(LowerCtx *ctx, const AstFn *fn, const AstExpr *call);
// Whether the call's arguments that are global places living in memory are copied first.
bool lwr_call_copies_globals(LowerCtx *ctx, const AstFn *fn, const AstExpr *call, bool method);
// The same for a call through a function pointer of the type, whose callee may write anything.
// A C function pointer takes its arguments' bytes at the call and is left out.
bool lwr_indirect_call_copies_globals(LowerCtx *ctx, const TypeRef *fnptr, const AstExpr *call);
// A copy of a global argument for a parameter of the type, made an owned temporary of the
// statement; kTacNoReg when the argument is not such a global.
u32 lwr_global_arg_copy(LowerCtx *ctx, const AstExpr *arg, const TypeRef *param);
