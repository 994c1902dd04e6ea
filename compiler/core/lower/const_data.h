// Constant data: array and struct literals made only of constants become blobs of the module
// (bytes with an alignment, an address relocation for every pointer inside), views of such
// arrays, and the value of a module constant at each of its uses.
#pragma once

#include "lower/lower.h"

// The blob of a constant array literal, memoised by the key node; -1 when it is not constant.
// The type is a `[]const T` slice, an array type, or null (8-byte integer elements).
i32 lwr_const_array_blob(LowerCtx *ctx, const void *key, const TypeRef *type, const AstExpr *lit);
// The blob of a constant struct literal of the struct type, memoised by the key node; -1 when
// it is not constant.
i32 lwr_const_struct_blob(LowerCtx *ctx, const void *key, const TypeRef *type, const AstExpr *lit);
// The address of a constant's value in a blob, or kTacNoReg when it has none (an array
// constant's value already is its address).
u32 lwr_const_addr(LowerCtx *ctx, const AstConst *c, SrcPos pos);
// A non-empty literal against a `[]const T` slice whose elements all make a blob.
bool lwr_array_lit_is_static(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type);
// The address of a 16-byte view of the literal as the slice type, or kTacNoReg after a report.
u32 lwr_array_lit_view(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type);
// The value of a module constant at a use.
u32 lwr_lower_const_use(LowerCtx *ctx, const AstExpr *use, const AstConst *c);
// A scalar or text constant's value lowered here, from its initializer (neither an array nor
// an optional).
u32 lwr_lower_const_value(LowerCtx *ctx, const AstConst *c, SrcPos pos);
// The type a constant's value has: the declared one, else the one its literal tells.
const TypeRef *lwr_const_value_type(const AstConst *c);
