// Completion: the places of a check where the editor's marker may stand, and the candidates
// each lists. A listing points the facts observer at the completion callback and calls the
// fact builders, so a candidate carries the same kind, texts and positions as the name's fact.
#pragma once

#include "check/check.h"

// What the marker stands for (the code the first completion site found).
enum CompletionContext : u32 {
    CMP_NONE = 0,
    CMP_MEMBERS = 1,          // after a value, type or enum and a dot; after `is`
    CMP_MODULE_MEMBERS = 2,   // after an import and a dot
    CMP_SCOPE = 3,            // a bare identifier in an expression
    CMP_LITERAL_FIELDS = 4,   // an entry name of a struct, tagged-union or component literal
    CMP_TYPES = 5,            // a named type
    CMP_COMPONENT_ITEMS = 6,  // a view node, a fire, an event handler, a style rule
    CMP_MATCH_PATTERNS = 7,   // the pattern of a match arm
    CMP_MATCH_BINDINGS = 8,   // a binding of a match arm
};

// Completion is armed for this check and no site has been found yet.
bool cmp_armed(const TcContext *ctx);
// The name is the marker.
bool cmp_is_marker(const char *name, u32 len);
// A name never offered: the marker, "__..." and "op_..." names, names with '~' or '-'.
bool cmp_hidden(const char *name, u32 len);
// The dotted text of an identifier or a chain of field accesses ending in one; 0 for anything
// else and for a text longer than 254 bytes.
u32 cmp_chain(const AstExpr *e, char out[255]);
// The text's part before its first '.' names an import, and the whole text is that import or a
// dotted prefix of some function or struct it declares.
bool cmp_is_module_prefix(const TcContext *ctx, const char *text, u32 len);

// The sites: each lists its candidates and answers true when the marker stood there.
// An identifier, a field access, an `is` test, a struct literal or a `fire` in a component.
bool cmp_expr_site(TcContext *ctx, AstExpr *e);
// A written type naming the marker, directly or after an import and a dot.
bool cmp_type_site(TcContext *ctx, const TypeRef *type);
// A match statement whose pattern or binding is the marker; subject is the matched value's type.
bool cmp_match(TcContext *ctx, AstStmt *match, const RType &subject);

// A view node: a slot node named by the marker, or an instance with a prop entry so named.
bool cmp_view(TcContext *ctx, const AstViewNode *node, const AstComponent *enclosing);
// An event bound to the marker: the methods and functions that can handle it.
bool cmp_handler(TcContext *ctx, const AstEvent *event, const AstExpr *value, const AstComponent *current);
// A style rule whose name, name after a module and a dot, or prop is the marker.
bool cmp_style(TcContext *ctx);

// The struct literal has an entry with that name: the first entry counts only with a value (one
// without is the second half of a qualified type name).
bool struct_lit_sets(const AstExpr *lit, const char *name, u32 len);
