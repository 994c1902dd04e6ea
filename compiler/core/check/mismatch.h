// The reports of a value that does not fit where it goes, each picking the most specific
// message the two types allow, and the rule on the error side of a fallible type. A caller
// usually tries tc_report_const, then tc_report_narrowing, then tc_mismatch.
#pragma once

#include "check/check.h"

// "<message>: expected 'T', got 'V'<hints>" where the types say something, else the message
// alone. Always reports; true.
bool tc_mismatch(TcContext *ctx, SrcPos pos, const char *message, const RType &expected, const RType &value);
// A pointer that may be null where one that may not is expected, a dropped volatile or a
// dropped const; true when it reported.
bool tc_report_const(TcContext *ctx, SrcPos pos, const RType &target, const RType &value);
// An f64 value where an f32 is declared, or an integer constant too wide for its place (the
// description names the place); true when it reported.
// Whether tc_report_narrowing would report: a caller whose description costs a formatting
// pass writes it only then.
bool tc_narrowing_applies(TcContext *ctx, const RType &target, const RType &value, const AstExpr *expr);
bool tc_report_narrowing(TcContext *ctx, SrcPos pos, const char *description, const RType &target,
                         const RType &value, const AstExpr *expr);
// A string or slice where a C string is declared, a component where another is declared, a
// pointer where an optional value is declared; true when it reported.
bool tc_report_cstring(TcContext *ctx, SrcPos pos, const RType &target, const RType &value);
// A pointer that may be null given where a pointer that may not be null is expected; the hint
// names the value's expression when it has a spelling.
bool tc_report_maybe_null(TcContext *ctx, SrcPos pos, const RType &target, const RType &value,
                          const AstExpr *expr = nullptr);
// The hints tc_mismatch appends ("" when there is none).
const char *mismatch_hint(TcContext *ctx, const RType &expected, const RType &value);
const char *int_ptr_hint(const RType &expected, const RType &value);
// A short spelling of a simple operand ("x", "a.b", "f(...)"; "..." otherwise), at most 80 bytes.
void operand_text(const AstExpr *expr, char buf[80]);
// Reports a fallible type whose error side cannot tell errors from successes.
void check_fallible_sides(TcContext *ctx, const TypeRef *node, const RType &resolved);
