// Facts inside compile-time code: a walk of the syntax with a scope of its own. The code is not
// checked here (compile-time evaluation runs it): no diagnostics, and types as written.
#pragma once

#include "check/check.h"

// The module's first compile-time function of that name, or null.
AstFn *comptime_fn_in(AstModule *module, const char *name, u32 len);
void sym_comptime_fn(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstFn *fn, u8 is_decl);
// Declares a compile-time local and produces its declaration fact.
void sym_ct_declare(TcContext *ctx, CtScope *scope, u32 kind, const char *name, u32 len, const TypeRef *type,
                    u8 mutable_);
void sym_ct_expr(TcContext *ctx, CtScope *scope, const AstExpr *e);
// A statement list; its declarations go out of scope when it ends.
void sym_ct_stmts(TcContext *ctx, CtScope *scope, const AstStmt *first);
// The module's compile-time functions and blocks, those of its components and structs.
void sym_ct_module(TcContext *ctx);
// The facts of the module's style rules: a module prefix, the component a rule styles, its
// props, and the names their values use.
void sym_style_rules(TcContext *ctx);
