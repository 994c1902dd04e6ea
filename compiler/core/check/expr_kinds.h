// The expression kinds whose rules live beside the expression checker rather than in it, each
// taking its node and giving its type, and the rules about literals, names and open components
// that the statement, assignment and place checks call.
#pragma once

#include "check/check.h"

RType check_call(TcContext *ctx, AstExpr *expr);
RType check_async_call(TcContext *ctx, AstExpr *expr);
RType check_index(TcContext *ctx, AstExpr *expr);
RType check_field(TcContext *ctx, AstExpr *expr);
RType check_cast(TcContext *ctx, AstExpr *expr);
RType check_is(TcContext *ctx, AstExpr *expr);
RType check_struct_lit(TcContext *ctx, AstExpr *expr);
RType check_unwrap(TcContext *ctx, AstExpr *expr);
RType check_pipe(TcContext *ctx, AstExpr *expr);
RType check_or_return(TcContext *ctx, AstExpr *expr);
// Finds the context's expr_stmt mark set when the node is the whole of an expression
// statement, and clears it at once.
RType check_or_block(TcContext *ctx, AstExpr *expr);
// Builtin calls (@name(...)).
RType check_builtin(TcContext *ctx, AstExpr *expr);

// A name defined nowhere.
void report_undefined_name(TcContext *ctx, SrcPos pos, const char *name, u32 len);
// The elements of an array literal given where the expected array or slice type goes.
void check_array_lit_elems(TcContext *ctx, const RType &expected, AstExpr *expr);
// The member of an open component (a *component value) that an enclosing `is` test or the
// value's own constraint reveals: 0 none, 1 a dispatch (into *out_dispatch), 2 a var or prop
// (its written type into *out_type).
u32 open_component_member(TcContext *ctx, AstExpr *object, const RType &type, const char *name, u32 len,
                          const AstDispatch **out_dispatch, const TypeRef **out_type);
