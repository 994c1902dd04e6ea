// Assignments and the place rules they share with the rest of the checker: which names can be
// assigned as a whole, which parts of values are read-only and why, how a value that does not
// fit its place is reported, what a compound assignment means for each kind of target, which
// locals an async call freezes, and the narrowing an `is` test proves.
#pragma once

#include "check/check.h"

// The assign statement (plain or compound).
void check_assign(TcContext *ctx, AstStmt *stmt);

// "'name' is <reason>: it can't change", with the reason's hint; a row's own reason wins.
void report_not_assignable(TcContext *ctx, SrcPos pos, const char *name, u32 len, const TcScopeRow *row, u32 reason);
// How a read-only reason names the binding ("a let") and the hint that goes with it.
const char *readonly_reason_text(u32 reason);
const char *readonly_reason_hint(u32 reason);
// The report for a target that place_is_readonly found read-only.
void report_readonly_place(TcContext *ctx, SrcPos pos, const AstExpr *target);
// A value that does not fit a place; the subject names the place. Always reports; true.
bool tc_mismatch_of(TcContext *ctx, SrcPos pos, const char *subject, const RType &place, const RType &value,
                    const AstExpr *expr);
// How a target is named: "'a.b'", "'x'" or "the target".
const char *assign_subject(TcContext *ctx, const AstExpr *target);
// A compound assignment on a struct target, through its operator method.
void check_struct_compound(TcContext *ctx, AstStmt *stmt, const RType &target, const RType &value);
// The reports that explain a failed assignment between pointers, consts and C strings; true
// when one was made.
bool tc_report_nullable(TcContext *ctx, SrcPos pos, const RType &place, const RType &value, const AstExpr *expr);
// The same chain for an argument, ending in "argument type mismatch: ..."; always reports.
void tc_error_type_mismatch(TcContext *ctx, SrcPos pos, const RType &param, const RType &arg, const AstExpr *expr);

// Records what an `is` test in a condition proves about the name it tests.
void push_is_narrowing(TcContext *ctx, AstExpr *cond);
// Freezes the locals an async call passes to readonly parameters until its block ends.
void freeze_readonly_args(TcContext *ctx, AstExpr *async_call, const TcFnEntry *fn);
// The identifier of a local array the expression holds, or null.
AstExpr *local_array_in(TcContext *ctx, AstExpr *expr, u32 depth);
// The place lies inside a @packed struct.
bool place_in_packed(TcContext *ctx, AstExpr *place);
