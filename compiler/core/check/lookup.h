// Read-only questions about one module's top-level declarations: which declaration a name
// denotes, where a chain of type aliases ends, the dotted text of a name, and the methods a
// type declares. Nothing here allocates, reports or changes the tree (vesk_module_unalias only
// updates the caller's result). Lowering, compile-time evaluation, the module registry and the
// desugarings ask them too; the lists are scanned in source order.
#pragma once

#include "front/own_method.h"
#include "front/ast.h"

enum DeclKind : u32 {
    DECL_NONE = 0,
    DECL_CONST = 1,
    DECL_FN = 2,
    DECL_GLOBAL = 3,
    DECL_STRUCT = 4,
    DECL_ENUM = 5,
    DECL_TAGGED = 6,
    DECL_UNION = 7,
    DECL_COMPONENT = 8,
    DECL_ALIAS = 9,
    DECL_IMPORT = 10,
};

struct DeclRef {
    u32 kind;    // DeclKind
    void *decl;  // the declaration's record by kind (a global is an AstConst); null for none
};

// A declaration of the name the user could have written here, as a phrase naming its kind
// ("a struct", "an import" ...), its position into *out_pos; null (the position untouched) when
// the name is free.
const char *vesk_module_decl_named(const AstModule *module, const char *name, u32 len, SrcPos *out_pos);
// The phrase of a plain function: "a @vesk fn", "a #bytecode fn", "an extern fn", "a test",
// "a test setup or teardown" or "a fn".
const char *vesk_fn_decl_phrase(const AstFn *fn);
// The declaration a name denotes for resolution and code generation; {DECL_NONE, null} when none.
DeclRef vesk_module_lookup(const AstModule *module, const char *name, u32 len);
// Follows a type alias to what its chain of plain names ends on, replacing *ref; the last name
// looked up goes to the outputs (untouched when no step was taken).
DeclRef vesk_module_unalias(const AstModule *module, DeclRef *ref, const char **out_name, u32 *out_len);
// The dotted text of an identifier or of field accesses on one (a, a.b, a.b.c) into buf,
// without NUL; false for any other expression or a text of cap bytes or more.
bool vesk_expr_dotted(const AstExpr *expr, char *buf, u32 cap, u32 *out_len);
// The longest leading part of a dotted text, cut at a '.', that names a declaration; its
// length into *out_matched (0 when none).
DeclRef vesk_module_resolve(const AstModule *module, const char *text, u32 len, u32 *out_matched);
// The module's own method of that receiver and name; an operator method ("op_...") must also
// take a second parameter of the right-hand type (one with fewer parameters matches only a
// null right-hand type).
AstFn *vesk_module_method_named(const AstModule *module, const char *receiver, u32 receiver_len,
                                const char *name, u32 name_len, const TypeRef *rhs);
// Structural equality of two written types.
bool type_eq(const TypeRef *a, const TypeRef *b);
// Whether two dispatch declarations are one entry of the dispatch table: the same name,
// parameter types and result; parameter names do not count.
bool vesk_dispatch_same(const AstDispatch *a, const AstDispatch *b);
// "from_value", "name" or "desc": the accessors every enum has.
bool vesk_enum_accessor_name(const char *name, u32 len);
// A method the user wrote that takes the place of an enum accessor in that form, or null.
AstFn *vesk_enum_own_accessor(AstModule *module, const char *type_name, u32 type_len, const char *name,
                              u32 len, i32 instance_form);

// Type aliases one name may go through; a longer chain is refused as "recursive type alias".
inline constexpr u32 kAliasChainLimit = 32;

// Chains of type aliases. One walk serves every place that follows them, with one limit: from a
// type, while it is a named node and step gives an alias of that name to go through, the walk
// goes on with the alias's type.
struct AliasChain {
    const AstAlias *last;  // the last alias gone through; null when the start named none
    const TypeRef *end;    // where the walk stopped; null when it went too deep
    u32 steps;             // aliases gone through
    u8 too_deep;           // more than kAliasChainLimit aliases: a cycle, or as good as one
};
// The alias to go through for a name, or null to stop there.
typedef const AstAlias *(*AliasStepFn)(const void *user, const char *name, u32 len);
AliasChain vesk_alias_chain(const TypeRef *start, AliasStepFn step, const void *user);
// The step of a plain module: the first alias of that name (user is the AstModule).
const AstAlias *vesk_module_alias_step(const void *module, const char *name, u32 len);
