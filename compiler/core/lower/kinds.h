// Value kinds: the kind of a type, a local or a field, and the four questions lowering asks of
// it (bytes, wide, managed, handled in place).
#pragma once

#include "lower/lower.h"

void lwr_vkind_none(VKind *out);
void lwr_vkind_of_type(VKind *out, LowerCtx *ctx, const TypeRef *type);
void lwr_vkind_of_local(VKind *out, LowerCtx *ctx, const LocalEntry *local);
// Out of range: void with indexes -1.
void lwr_struct_field_vkind(VKind *out, LowerCtx *ctx, i32 row, u32 field);
// Out of range: the none kind.
void lwr_tagged_field_vkind(VKind *out, LowerCtx *ctx, i32 row, u32 variant, u32 field);
void lwr_vkind_elem(VKind *out, const VKind *k);
void lwr_vkind_payload(VKind *out, const VKind *k);
u64 lwr_vkind_size(LowerCtx *ctx, const VKind *k);
bool lwr_vkind_is_wide(const VKind *k);
bool lwr_vkind_is_wide_array(const VKind *k);
bool lwr_vkind_managed(LowerCtx *ctx, const VKind *k);
// The byte offset of a variant's payload field in the union's stored value: the layout's,
// or 8 x (field + 1) when the union is not laid out.
u64 lwr_tagged_payload_offset(LowerCtx *ctx, i32 row, u32 variant, u32 field);
// The stored size of a tagged union; 8 for an invalid row.
u64 lwr_tagged_byte_size(LowerCtx *ctx, i32 row);
bool lwr_vkind_inline_elem(LowerCtx *ctx, const VKind *k);
// Whether the indexed expression's elements are handled in place, with their kind.
bool lwr_index_elem_kind(LowerCtx *ctx, const AstExpr *indexed, VKind *out, u8 *is_slice);
// A primitive type name ("i32", "string", "module" ...) as a kind; false for other names.
bool lwr_prim_name_kind(const char *name, u32 len, u32 *out_kind);
