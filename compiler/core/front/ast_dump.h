// The readable syntax-tree dump: a parsed module as source-like text for a person to read (the
// ast command without "--full"). It prints a fixed subset of the module, abbreviates some
// constructs with "..." and does not parse back. It only writes: nothing in the tree changes.
#pragma once

#include <cstdio>

#include "ast.h"

// The whole module: profile, imports, aliases, consts, globals, structs, enums, unions and
// functions. A null module prints "<null module>\n".
void vesk_ast_dump(const AstModule *module, FILE *out);
struct OutBuf;
// The same, with fns called to write what comes before the module's own functions: the
// entries of the functions a reader took from the parse as it went (vesk_ast_dump_fn_entry).
void vesk_ast_dump_after(const AstModule *module, FILE *out, void (*fns)(void *user, OutBuf *out), void *user);
// A function as the module dump writes it among the functions.
void vesk_ast_dump_fn_entry(const AstFn *fn, OutBuf *out);
// One function at an indentation depth (two spaces a level).
void vesk_ast_dump_fn(const AstFn *fn, FILE *out, u32 depth);
// The statement and those linked after it, the first line indented.
void vesk_ast_dump_stmt(const AstStmt *stmt, FILE *out, u32 depth);
// Every statement of a list; the first is indented only when indent_first is set.
void dump_stmts(const AstStmt *first, FILE *out, u32 depth, bool indent_first);
// One expression on the current line; "<null>" for none. The depth changes nothing.
void vesk_ast_dump_expr(const AstExpr *expr, FILE *out, u32 depth);
// One type on the current line; "void" for none.
void vesk_ast_dump_type(const TypeRef *type, FILE *out);
// The text of an operator token; "?op" for any other token type.
const char *op_str(u32 token_type);
