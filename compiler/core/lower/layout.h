// Type layouts: the running C layout, struct, union and tagged-union rows, the fixpoint that
// settles nested sizes, and the size and alignment of any AST type.
#pragma once

#include "lower/lower.h"

void vesk_layout_init(VeskLayout *l, u8 packed);
// The field's offset; the layout grows by it.
u64 vesk_layout_field(VeskLayout *l, u64 size, u32 align);
// The final size, rounded up to the larger of the layout's and the minimum alignment.
u64 vesk_layout_finish(VeskLayout *l, u32 min_align, u32 *out_align);
// Size and alignment of a field or value of the kind (void 0 and 1; vec 16 and 16).
u32 lwr_rtype_layout_size(u32 kind);
u32 lwr_rtype_layout_align(u32 kind);

// Lays one row out alone (nested structs count 8 and 8).
u64 lwr_compute_struct_layout(StructLayout *row);
// With the struct table for nested struct fields.
u64 lwr_compute_struct_layout_with_ctx(StructLayout *row, const StructLayout *table, u32 count);
// With the whole context (tagged fields, wide arrays, optionals).
u64 lwr_compute_struct_layout_ctx(LowerCtx *ctx, StructLayout *row);
// The fixpoint over every struct, union and tagged row; the number of struct rows. A row that
// holds itself by value is reported once.
u32 lwr_compute_type_layouts(LowerCtx *ctx);

// "<what> takes more than 128 TiB, more than any target can hold" at the position.
void lwr_size_error(LowerCtx *ctx, SrcPos pos, const char *what);

bool lwr_type_layout(LowerCtx *ctx, const TypeRef *type, u64 *size, u32 *align);
bool lwr_type_expr_layout(LowerCtx *ctx, const AstExpr *expr, u64 *size, u32 *align);
// The constant count of an array type: an integer literal or a module constant naming one.
i64 lwr_array_type_count(LowerCtx *ctx, const TypeRef *type);
bool vesk_vec_type_by_name(const char *name, u32 len);
