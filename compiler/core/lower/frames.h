// The frame builtins: @frame_save and @frame_load describe a suspended coroutine frame value
// by value to a serial Writer or rebuild it from a Reader; @frame_layout yields the layout
// hash of a coroutine's frame.
#pragma once
#include "lower/lower.h"

// @frame_save and @frame_load give the address of their fallible result, @frame_layout a u64.
u32 lwr_lower_frame_builtin(LowerCtx *ctx, const AstExpr *e);
// The result type of @frame_save and @frame_load, `void or <serial>.FrameError` after the
// module of the Writer's or Reader's struct; null for any other expression.
const TypeRef *lwr_frame_builtin_type(LowerCtx *ctx, const AstExpr *e);
