// View temporaries: a slice (or a value holding one) stored or kept by a `@keeps` parameter
// must not view an owned temporary that is dropped at the end of its statement. These checks
// find such temporaries and report each once, at the temporary.
#pragma once

#include "lower/lower.h"

// Context of a found temporary: inside a struct literal, inside an array literal, the receiver
// of a view-returning method call at the outermost level, or none of these.
inline constexpr i32 kViewInStructLit = 14;
inline constexpr i32 kViewInArrayLit = 21;
inline constexpr i32 kViewReceiver = -1;

// Whether a value of the type may hold a slice (through arrays, optionals, fallibles, struct
// fields and tagged payload fields).
bool lwr_type_has_view(LowerCtx *ctx, const TypeRef *t);
// The owned temporary the expression would leave the destination viewing, or null; the
// context says where it was found.
const AstExpr *lwr_stored_view_temp(LowerCtx *ctx, const AstExpr *e, const TypeRef *dest, i32 *context, u32 depth);
// Finds and reports (once) such a temporary; whether one was found.
bool lwr_report_stored_view_temp(LowerCtx *ctx, const AstExpr *e, const TypeRef *dest);
// An owned string temporary nested in an array or struct literal, or null.
const AstExpr *lwr_lit_viewed_temp(LowerCtx *ctx, const AstExpr *lit, u32 depth);
// Whether the expression is a string made for it that is dropped at the end of its statement.
bool lwr_is_owned_string_temp(LowerCtx *ctx, const AstExpr *e);
// The `@keeps` marks of a function's parameters: a bool condition, on a parameter that holds a
// view or a pointer.
void lwr_check_keeps_params(LowerCtx *ctx, const AstFn *fn);
// The arguments a call binds to `@keeps` parameters view no temporary; first is the position
// of the first written argument's parameter (1 for a method call, whose receiver is 0).
void lwr_check_keeps_args(LowerCtx *ctx, const AstExpr *call, const AstFn *fn, u32 first);
// The lasting view a component's slice member takes of an array literal: an empty literal, or
// one whose elements are constants kept in the module's data; any other literal is reported
// (once) and gives kTacNoReg, since instances outlive the code that builds them.
u32 lwr_array_lit_lasting_view(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type);
