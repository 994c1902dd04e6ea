// Symbol facts for the editor: the gate, the texts every fact shares, and the facts of the
// module's own declarations and of the names that stand for them.
#pragma once

#include "check/check.h"

// The gate without the name test: an observer is armed for this module and no silent re-check,
// table building or unobserved unit check is running.
bool sym_on(const TcContext *ctx);
// Hands the fact to the observer when the gate holds and it has a name; attaches the listing's
// label and insert text while candidates are listed.
void sym_deliver(const TcContext *ctx, SymFact *fact);

// Appends to the text; the text pointer, or null when the arena is exhausted (text unchanged).
const char *st_put(FactText *t, const char *bytes, u32 len);
void st_printf(FactText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The type in the language's own syntax; "void" for null.
void st_type_ref(FactText *t, const TypeRef *type);
// "event name(p: T, ...)".
void st_event(FactText *t, const AstEvent *event);
// "Name" or "Name { f: T; ... }".
void st_variant(FactText *t, const AstTaggedVariant *variant);
// The text built so far, "" when nothing could be allocated.
const char *st_text(const FactText *t);

// The short name: the part after the last '.' or '~'.
void sym_short_name(const char *name, u32 len, const char **out, u32 *out_len);
// The short name, then ": " and the type's display name when a type is given.
const char *sym_typed(TcContext *ctx, const char *name, u32 len, const RType *type);
// The declaration of the named type behind at most 7 pointer, slice, array or optional layers.
SrcPos sym_type_decl(const TcContext *ctx, const RType &type);

void sym_module(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstImport *imp, u8 is_decl);
void sym_type_of(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const RType &type, u8 is_decl);
void sym_component(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstComponent *c, u8 is_decl);
void sym_global(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcGlobalEntry *g, u8 is_decl);
void sym_const(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstConst *c, const RType *type,
               u8 is_decl);
void sym_fn_ref(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcFnEntry *f, u8 is_decl);
// The fact of whatever the name (after "prefix." when a prefix is given) denotes at module
// level; false when nothing matched.
bool sym_module_level(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const char *prefix, u32 prefix_len);

// The declaration fact of a local, parameter, loop variable or binding.
void sym_value(TcContext *ctx, u32 kind, const char *name, u32 len, SrcPos use_pos, const RType &type, u8 mutable_);
// The fact of a visible local named at a use.
void sym_local(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcScopeRow *row);
void sym_enum_variant(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 enum_index, u8 is_decl);
void sym_tagged_variant(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 tagged_index, u8 is_decl);
// A member fact from given parts; every other field zero.
void sym_member(TcContext *ctx, u32 kind, const char *name, u32 len, SrcPos use_pos, const char *text,
                const char *container, u32 container_len, SrcPos def_pos, u8 is_decl);
void sym_tagged_field(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 tagged_index,
                      const char *variant, u32 variant_len, u8 is_decl);
void sym_field(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 struct_index, const RType &type,
               u8 is_decl);

// The facts of the named types a written type refers to (not those behind an alias).
void sym_type_name(TcContext *ctx, const TypeRef *type);
void sym_alias(TcContext *ctx, const AstAlias *alias, const char *name, u32 len, SrcPos use_pos, u8 is_decl);

// The facts of an identifier or a field expression m.X naming an imported declaration, at a
// use: a local, an import or a module-level name.
void sym_name_expr(TcContext *ctx, const AstExpr *e);

// The type names the declaration tables resolved while facts were off: enum backings, struct
// and union field types, resolved again silently for their facts.
void sym_table_types(TcContext *ctx);

// The facts of the module's own declarations, at the end of an observed check.
void sym_module_facts(TcContext *ctx);

// The fact of a component's prop, var, state, event or slot; nothing for a name it lacks.
void sym_comp_member(TcContext *ctx, const AstComponent *c, const char *name, u32 len, SrcPos use_pos, u8 is_decl);
// Delivers a member fact of the component with the member's own declaration when it has one.
void sym_comp_send(TcContext *ctx, const AstComponent *c, u32 kind, const char *name, u32 len, SrcPos use_pos,
                   const char *text, u8 is_decl);
// The fact of a from_value, name or desc accessor at its field expression; the object's name
// facts first when it names the enum.
void sym_enum_accessor(TcContext *ctx, const AstExpr *field, u32 enum_index);
// The facts of the variant named on the right of `is`: the type part's, then the variant's.
void sym_is_variant(TcContext *ctx, const TypeRef *type, u32 tagged_index);
// Set around the field fact of a binding that names its field alone.
extern thread_local u8 g_sym_shorthand;
// The function-table entry that shows a component's dispatch like a method: "self" (i64), then
// the dispatch's parameters, its result or void; null when the arena is exhausted.
TcFnEntry *dispatch_sig(TcContext *ctx, const AstDispatch *d);
