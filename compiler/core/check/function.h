// Function checks: the signature rules of one function, its #bytecode or code-blob form, its
// body statement by statement, and the rule that a function with a result cannot run off its
// end. Beside them, the helpers that check an initializer against a declared type, infer a
// constant's array type, tie values to components, and count the locals that size the scope.
#pragma once

#include "check/check.h"

// The functions phase of a module check: every function the module's own check judges.
void check_functions(TcContext *ctx);
void check_function(TcContext *ctx, AstFn *fn);
// The same with the function's table entry (null when it has none), and a coroutine's frame
// views afterwards.
void check_function_entry(TcContext *ctx, AstFn *fn, const TcFnEntry *entry);

// An initializer or default (value of type `value`, written as `expr`) against its declared
// type; `what` names it in the report.
void check_init_value(TcContext *ctx, SrcPos pos, const char *what, const RType &declared, const RType &value,
                      AstExpr *expr);
// A constant's array type from its array literal, written into *out; the fallback after a report.
RType infer_const_array(TcContext *ctx, SrcPos pos, const char *name, u32 len, AstExpr *init, TypeRef **out,
                        const RType &fallback);
// The first part of a constant's initializer that builds a string at run time, or null.
AstExpr *const_built_string(TcContext *ctx, AstExpr *expr, u32 depth);

// The component a written type (through one pointer and the module's aliases) or a value
// denotes, or null.
AstComponent *component_of_type_ref(TcContext *ctx, const TypeRef *type);
AstComponent *expr_instance_component(TcContext *ctx, AstExpr *expr);

