// The expression entry: every expression of the checker is checked through check_expr, which
// runs the rules of its kind and the rules of every expression around them (restricted code,
// component methods as values, volatile accesses, read-only arrays). A silent check types an
// expression without reporting anything. Beside them: the binding behind a place, the notes of
// shader functions, and what one statement's checks remember of its expressions.
#pragma once

#include "check/check.h"

// The type of the expression: void for null, the poison type after a reported error.
RType check_expr(TcContext *ctx, AstExpr *expr);
// The same without reports, facts or changed scope: the error flag, the error count and the
// scope rows are as they were. Answers are remembered within one statement.
RType probe_type(TcContext *ctx, AstExpr *expr);

// The value of a function named directly: a function pointer marked as naming it.
RType fn_value_type(TcContext *ctx, const TcFnEntry &entry);
// The type of a module constant named in a function: its written type, else its initializer's,
// checked where no local of the function is seen. The first use checks the initializer with
// its reports; later uses only ask its type, so an error in it is said once.
RType const_type(TcContext *ctx, AstConst *c);

// The state a silent check puts aside and gives back.
struct TcSilent {
    DiagFn diag;
    u8 had_error;
    u8 facts_muted;
    u32 scope_count;
    u32 error_count;
};
TcSilent tc_silent_begin(TcContext *ctx);
void tc_silent_end(TcContext *ctx, const TcSilent &saved);

// The read-only binding that holds a place's storage: a scope row or a module variable.
// ran_out is set when the place is longer than the walk looks (it then counts as read-only).
struct TcFrozen {
    TcScopeRow *row;
    TcGlobalEntry *global;
    bool ran_out;
};
TcFrozen frozen_binding(TcContext *ctx, AstExpr *expr);
// The row of the prop that `self.name` names inside its component, or null.
TcScopeRow *self_prop_row(TcContext *ctx, const AstExpr *expr);
inline bool tc_frozen(const TcFrozen &f) { return f.row || f.global || f.ran_out; }

// Records an expression of a shader stage function with its type, and its helper calls.
void shader_note(TcContext *ctx, AstExpr *expr, const RType &type);

// What one statement's checks remember (TcExprMemo).
void tc_memo_clear(TcContext *ctx);
bool tc_memo_type(const TcContext *ctx, const AstExpr *expr, RType *out);
void tc_memo_put_type(TcContext *ctx, const AstExpr *expr, const RType &type);
// Whether the place is volatile, when a walk found it out before.
bool tc_memo_volatile(const TcContext *ctx, const AstExpr *expr, bool *out);
void tc_memo_put_volatile(TcContext *ctx, const AstExpr *expr, bool is_volatile);
