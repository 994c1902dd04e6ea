// Builtin calls (`@name(...)`), if-expressions, and the walk over a task record's slices that
// the generated thread code asks for.
#pragma once

#include "lower/lower.h"

u32 lwr_lower_builtin(LowerCtx *ctx, const AstExpr *e);
// The RTypeKind a builtin yields, without emitting anything; RT_I64 when not known.
u32 lwr_builtin_rtype(LowerCtx *ctx, const AstExpr *e);
// Branch and join through a stack word, in every function.
u32 lwr_lower_if_expr(LowerCtx *ctx, const AstExpr *e);
// One call of "__threads.task_copy" (op 0), "task_free" (1), "task_freeze" (2) or
// "task_thaw" (3) per slice reachable by value from the record at p, at most 8 levels deep.
void task_slices_walk(LowerCtx *ctx, u32 p, const TypeRef *type, u32 op, const char *path, u32 path_len, u32 depth, SrcPos pos);
