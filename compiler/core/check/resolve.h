// Resolved types: resolving a written TypeRef into an RType (reporting what is wrong with it),
// writing an RType back into the tree as a TypeRef for lowering, finding the module's named
// types in the context's tables, and spelling a type in a message.
#pragma once

#include "check/check.h"

// A type of the kind with every other field clear; kind error is the poison type.
RType rtype_of(u32 kind);
inline RType rtype_poison() { return rtype_of(RT_ERROR); }
// The type of a component's instance: a ptr without pointee whose component is comp.
RType rtype_component(AstComponent *comp);
// An arena copy; null when the arena refuses.
const RType *rtype_copy(TcContext *ctx, const RType &type);

// A written type as the checker sees it; reports what is wrong and gives the poison type after
// an error. May rewrite the node under an optional so that lowering sees the type an alias
// stands for. A null node is void.
RType resolve_type_ref(TcContext *ctx, TypeRef *type);
// The same where a type is looked at before or outside the normal order; named nodes also
// refuse the bitfield-like names (u7, i128).
RType resolve_type_ref_lenient(TcContext *ctx, TypeRef *type);

// A new node spelling the type at pos, or null when the type has no written form.
TypeRef *type_ref_of(TcContext *ctx, const RType &type, SrcPos pos);
// The array type of an array literal's elements (of the first element's type), at the
// literal; null for a literal without elements or whose element type has no written form.
TypeRef *array_lit_type_ref(TcContext *ctx, AstExpr *lit);
// []const u8, the type of a byte view.
RType type_byte_view(TcContext *ctx);
// A named node spelling the component's table name, or null when it is not in the table.
TypeRef *instance_type_ref(TcContext *ctx, AstComponent *comp, SrcPos pos);

// Table lookups by exact name: the canonical index (struct, enum, tagged) or the position
// (component), -1 when absent. find_enum_at follows type aliases to an enum.
i32 find_struct(const TcContext *ctx, const char *name, u32 len);
i32 find_enum_at(const TcContext *ctx, const char *name, u32 len);
i32 find_tagged(const TcContext *ctx, const char *name, u32 len);
i32 find_component(const TcContext *ctx, const char *name, u32 len);
// The table's name of a struct, enum or tagged type, or null beyond its table.
const char *rtype_entry_name(const TcContext *ctx, const RType &type, u32 *len);
// The table's name of the component (its home declaration), or null when it is not in the table.
const char *component_table_name(const TcContext *ctx, const AstComponent *comp, u32 *len);
// The table's entry of the component (its home declaration), -1 when it is not in the table.
i32 component_table_at(const TcContext *ctx, const AstComponent *comp);
// This module's declaration (the component or its stub) of the instance type t holds, or null:
// an instance whose expression names no component (another module's function returned it)
// still knows its members by its type.
AstComponent *type_instance_component(const TcContext *ctx, const RType &t);
// find_struct and find_tagged for a name no entry has that goes through the module's aliases
// to one that has.
i32 find_struct_aliased(const TcContext *ctx, const char *name, u32 len);
i32 find_tagged_aliased(const TcContext *ctx, const char *name, u32 len);
// The module's first alias and first constant of that name, or null.
AstAlias *find_alias(const TcContext *ctx, const char *name, u32 len);
AstConst *find_const(const TcContext *ctx, const char *name, u32 len);
// The first module variable of that name, or null.
TcGlobalEntry *find_global(const TcContext *ctx, const char *name, u32 len);
// The import whose local name this is (not a style import, not shadowed by a local or a module
// variable of that name), or null.
AstImport *find_import_alias(const TcContext *ctx, const char *name, u32 len);

// One of the eight vector types (u8x16 ... i64x2): its lane kind and lane count.
bool vesk_vec_type_by_name(const char *name, u32 len, u32 *out_lane_kind, u32 *out_lanes);

// The spelling of a type in the checker's messages; arena or constant text.
const char *rtype_name(TcContext *ctx, const RType &type);
// A table name as shown: a "__ct_" prefix dropped, a hidden "~" name shown as file.Name.
const char *shown_type_name(TcContext *ctx, const char *name, u32 len, const char *decl_path,
                            const char *declared, u32 declared_len);
// "fn(A, B) -> R", "extern fn(A)".
const char *fn_type_name(TcContext *ctx, const RType *params, u32 count, const RType *result, bool is_extern);

// Reports a component written inside a container type (elem within container).
void check_component_held(TcContext *ctx, TypeRef *container, TypeRef *elem);
void tc_report_any(TcContext *ctx, TypeRef *type);
void tc_report_unknown_type(TcContext *ctx, TypeRef *named);
// The module declares the name as a type that is not pub (and is no injected stub).
bool private_type_of(const AstModule *module, const char *name, u32 len);
