// Unary and binary operators: the built-in rules by operator, user operator methods on structs
// (op_add and its siblings), vector operators, the mixing of integers and floats, and the
// integer-literal tests. The statement checker's compound assignments use them too.
#pragma once

#include "check/check.h"

RType check_binary(TcContext *ctx, AstExpr *expr);
RType check_unary(TcContext *ctx, AstExpr *expr);

// The vector operator rules for a binary node whose operands have these types: the vector type,
// or the poison type after an error.
RType check_vec_binary(TcContext *ctx, AstExpr *node, const RType &left, const RType &right);
// The struct's operator method for the operator, matched against the other operand (its exact
// type, then an f32 for a float literal, then the integer widths for an integer literal).
AstFn *find_operator(TcContext *ctx, u32 struct_index, u32 op, const RType &other, const AstExpr *other_expr);
AstFn *find_operator_exact(TcContext *ctx, u32 struct_index, u32 op, const RType &type);
// A binary expression's type once it resolved to an operator method.
RType operator_result(TcContext *ctx, const AstFn *method, u32 op, const RType &fallback);
// Arithmetic on operands that are not both numbers.
void report_non_numeric(TcContext *ctx, const AstExpr *node, const RType &left, const RType &right);
// An integer expression mixed with a float; true when it reported.
bool tc_float_int_mix(TcContext *ctx, SrcPos pos, const RType &left, const AstExpr *left_expr, const RType &right,
                      const AstExpr *right_expr);

// An integer literal, or - or ~ over one, or + - * / % & | ^ << >> of two such expressions
// (an expression of literals nested deeper than constant folding looks counts as none).
bool tc_is_int_literal(const AstExpr *expr);
// An integer literal or a '-' directly over one.
bool tc_is_plain_int_literal(const AstExpr *expr);
// The part of the function's name after its last '.' is the name.
bool op_fn_named(const AstFn *fn, const char *name, u32 len);
// The method name of an operator ("op_add" ...), or null for one that has none.
const char *operator_method_name(u32 op);
