// Where a value lives and what it may hold: whether a place may be written or is reached
// through a volatile pointer, the reports of a pointer that may be null, @error_of, lifting an
// error into a variant of the function's error type (x or return T.V), and the cast rules that
// concern const and component constraints.
#pragma once

#include "check/check.h"

// The place may not be written: its binding is read-only, or it is reached through a const view.
// A place longer than the walk looks counts as read-only.
bool place_is_readonly(TcContext *ctx, AstExpr *place);
// The place is reached through a volatile pointer.
bool place_volatile(TcContext *ctx, AstExpr *place);

// "<use> of 'T', which may be null: <hint>" for a dereference, a field access or a method call
// through a pointer that may be null.
void tc_report_maybe_null_use(TcContext *ctx, SrcPos pos, const RType &ptr, const AstExpr *expr, const char *use);

// @error_of(x), the call of "__error_of" the parser makes of it.
RType check_error_of(TcContext *ctx, AstExpr *call);
// x or return T.V: the value's type, after the lift's rules (the node becomes an `or` block
// when they hold). variant is -1 when T has no variant V.
RType check_or_lift(TcContext *ctx, AstExpr *node, i32 tagged, i32 variant, const char *text, u32 len);
// Stores the value type of an `or return` or `or` block for lowering.
void note_or_value(TcContext *ctx, AstExpr *node, const RType &value);

// The cast would lose const.
bool cast_drops_const(const RType &target, const RType &source);
// Reports a cast to a component constraint that the source does not meet.
void tc_cast_to_constraint(TcContext *ctx, AstExpr *cast, const RType &source, const RType &target);
