// Name lookups over the lowering tables: the current block, registers, locals, globals,
// functions (through an open-addressed name index), structs, enums, tagged unions, aliases,
// narrowings and the struct-field queries.
#pragma once

#include "lower/lower.h"

TacBasicBlock *lwr_get_bb(LowerCtx *ctx);
u32 lwr_alloc_reg_typed(LowerCtx *ctx, u32 rtype);
u32 lwr_get_reg_type_local(LowerCtx *ctx, u32 reg);

// A new TAC local with a locals-table entry; the table grows as needed.
u32 lwr_add_local(LowerCtx *ctx, const char *name, u32 len);
u32 lwr_add_local_typed(LowerCtx *ctx, const char *name, u32 len, u32 rtype);
i32 lwr_find_local(LowerCtx *ctx, const char *name, u32 len);
LocalEntry *lwr_find_local_entry(LowerCtx *ctx, const char *name, u32 len);
// The identifier a chain of field names starts from (a.b.c: a), when the chain could be a
// dotted name that fits 256 bytes; null otherwise. What it learns of each link is kept, so
// asking at every link of a long chain stays linear.
const AstExpr *lwr_dotted_first(LowerCtx *ctx, const AstExpr *e);
i32 lwr_find_local_struct_idx(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_find_var_struct_idx(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_find_global(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_find_fn(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_module_fn(LowerCtx *ctx, const AstExpr *field);
const AstFn *lwr_get_ast_fn(LowerCtx *ctx, i32 fn);
bool lwr_fn_is_method(LowerCtx *ctx, i32 fn);
i32 lwr_find_method_for_type(LowerCtx *ctx, const char *method, u32 mlen, const char *type, u32 tlen);
void lwr_fn_return_aggregate(LowerCtx *ctx, i32 fn, i32 *out_struct, i32 *out_tagged);
bool lwr_param_is_ptr(const AstFn *fn, u32 index);
u32 lwr_param_want(const AstFn *fn, u32 index);
u32 lwr_type_want(const TypeRef *type);
bool lwr_is_narrow_int(u32 rtype);
bool lwr_is_numeric_rtype(u32 rtype);
bool lwr_is_int_rtype(u32 rtype);
bool lwr_is_float_rtype(u32 rtype);

const TypeRef *lwr_resolve_alias(LowerCtx *ctx, const TypeRef *type);
u32 lwr_resolve_rtype(LowerCtx *ctx, const TypeRef *type);
u32 lwr_resolve_rtype_with_enums(LowerCtx *ctx, const TypeRef *type);
u32 lwr_enum_backing_rtype(const TypeRef *backing);
bool lwr_same_named_type(LowerCtx *ctx, const TypeRef *a, const TypeRef *b);
i32 lwr_find_struct(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_find_enum(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_find_tagged_type(LowerCtx *ctx, const char *name, u32 len);
u32 lwr_name_dots(const char *name, u32 len);
const AstConst *lwr_find_const(LowerCtx *ctx, const char *name, u32 len);
// The constant of another module that `m.NAME` names by its dotted name, or null.
const AstConst *lwr_dotted_const(LowerCtx *ctx, const AstExpr *e);
// The global another module's variable is, named m.name (m neither a local nor a global), or -1.
i32 lwr_module_global(LowerCtx *ctx, const AstExpr *e);

i32 lwr_struct_field_index(LowerCtx *ctx, i32 row, const char *name, u32 len);
i64 lwr_struct_field_offset(LowerCtx *ctx, i32 row, const char *name, u32 len);
u64 lwr_struct_field_size(LowerCtx *ctx, i32 row, const char *name, u32 len);
u32 lwr_struct_field_rtype(LowerCtx *ctx, i32 row, const char *name, u32 len);
u64 lwr_struct_byte_size(LowerCtx *ctx, i32 row);
void lwr_tac_load_field_for_type(TacIns *ins, u32 dest, u32 base, u64 offset, u32 width, u32 rtype, SrcPos pos);

bool lwr_resolve_enum_variant(LowerCtx *ctx, const char *ename, u32 elen, const char *vname, u32 vlen, i64 *out);
i32 lwr_find_tagged_variant(LowerCtx *ctx, i32 row, const char *name, u32 len);
i32 lwr_tagged_variant_field_index(LowerCtx *ctx, i32 row, i32 variant, const char *name, u32 len);
NarrowingEntry *lwr_find_narrowing(LowerCtx *ctx, const char *name, u32 len);
i32 lwr_narrowed_var_offset(const NarrowingEntry *n);
