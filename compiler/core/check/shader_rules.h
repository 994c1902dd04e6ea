// The rules on functions written for the GPU: the parameters and result each shader stage
// takes, and helpers that would recurse (a GPU has no call stack).
#pragma once

#include "check/check.h"

void check_shader_rules(TcContext *ctx);
// The target can be reached from `from` through the helper calls recorded while the shader
// functions were checked. Every function is searched once, however many there are.
bool shader_reaches(const TcContext *ctx, const AstFn *from, const AstFn *target);
