// Coroutines: the body of a coroutine lowered as its frame's "__body" step function, its yield
// points, and the transform that turns the finished function into a resumable state machine.
#pragma once
#include "lower/lower.h"

// Records a `yield` of the coroutine body being lowered: emits the yield, its unwind block
// (the function's whole return exit) and continues in its resume block. Outside a coroutine
// body it does nothing.
void lwr_lower_yield(LowerCtx *ctx, const AstStmt *s);
// Lowers the coroutine that the step function `step` came from into the current TacFn: the
// parameters read from the frame, the body, then the transform.
void lwr_lower_co_body(LowerCtx *ctx, const AstFn *step);
// Rewrites the lowered body into a state machine over its frame; false when memory ran out
// (after reporting it), with the function partly rewritten.
bool lwr_co_transform(LowerCtx *ctx, const CoFrameInfo *info, u32 start_block);
