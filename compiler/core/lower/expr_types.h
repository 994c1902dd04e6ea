// Expression type queries: the RTypeKind, struct, enum, element and string facts of any
// expression, computed from the lowering tables without emitting anything, and callee
// resolution.
#pragma once

#include "lower/lower.h"

u32 lwr_expr_rtype_kind(LowerCtx *ctx, const AstExpr *e);
i32 lwr_expr_struct_idx(LowerCtx *ctx, const AstExpr *e);
i32 lwr_expr_enum_idx(LowerCtx *ctx, const AstExpr *e);
bool lwr_expr_is_string(LowerCtx *ctx, const AstExpr *e);
bool lwr_expr_is_bool(LowerCtx *ctx, const AstExpr *e);
bool lwr_expr_is_untyped_int(LowerCtx *ctx, const AstExpr *e);
bool lwr_is_float_literal(const AstExpr *e);
// -9223372036854775808 as written: the smallest i64, though the literal it negates is a u64.
bool lwr_is_i64_min_literal(const AstExpr *e);
// The declared AST type of what an expression names or reaches, or null.
const TypeRef *lwr_expr_type_ref(LowerCtx *ctx, const AstExpr *e);
// The array type of an expression; through_ptr set when reached through a pointer.
const TypeRef *lwr_expr_array_type(LowerCtx *ctx, const AstExpr *e, u8 *through_ptr);
// Element rtype of a sliced or indexed expression.
bool lwr_expr_slice_elem(LowerCtx *ctx, const AstExpr *e, u32 *out_rtype);
// A field of a variant read through a name an `is` test narrowed to that variant (`s.r` inside
// `if (s is Shape.Circle)`): the variant's field, with the union's row, the variant and the
// field index; null for any other expression.
const AstField *lwr_narrowed_field(LowerCtx *ctx, const AstExpr *e, i32 *row, i32 *variant, i32 *field);
// The slice type of an expression, or null.
const TypeRef *lwr_expr_slice_type(LowerCtx *ctx, const AstExpr *e);
// The element type of a slice-typed expression or of a range taken of an array, a pointer to
// one, a slice or a string (`xs[1..4]`, `xs[..]`, `s[a..b][1..]`); null for anything else.
const TypeRef *lwr_expr_slice_elem_type(LowerCtx *ctx, const AstExpr *e);
// A "&" expression: "*" of it reads its operand.
bool lwr_is_address_of(const AstExpr *e);
u32 lwr_pointee_rtype_of_expr(LowerCtx *ctx, const AstExpr *e);
u64 lwr_pointee_size_of_expr(LowerCtx *ctx, const AstExpr *e);
i32 lwr_ptr_elem_struct_idx(LowerCtx *ctx, const AstExpr *e);
i32 lwr_resolve_callee(LowerCtx *ctx, const AstExpr *callee, u8 *receiver_passed);
i32 lwr_find_call_fn(LowerCtx *ctx, const AstExpr *e);
const TypeRef *lwr_call_return_type(LowerCtx *ctx, const AstExpr *call);
u32 lwr_call_ret_rtype(LowerCtx *ctx, const AstExpr *call);
u32 lwr_binop_to_tac(u32 op);
u32 lwr_int_binop_rtype(u32 tacop, u32 left, u32 right);
u32 lwr_int_binop_rtype_ast(LowerCtx *ctx, u32 tacop, u32 left, u32 right, const AstExpr *l, const AstExpr *r);
