// Defaults and what a module exposes: a field's default must fit its field and fold to the
// literal lowering stores, a parameter's default must have a constant form, a pub alias may not
// name a private type, and a method may not be declared on another module's type.
#pragma once

#include "check/check.h"

// Checks a struct or tagged-variant field's default against its type and writes the literal it
// folds to into the field (null, after a report, when it is not a constant).
void check_field_default(TcContext *ctx, AstField *field, const RType &type, const char *owner, u32 owner_len);
// The literal a default folds to at compile time: literals, constants followed (at most 16
// steps), wrapping integer arithmetic, negation, enum variants, numeric casts and array
// literals of these; null for anything else.
AstExpr *fold_field_default(TcContext *ctx, AstExpr *expr, u32 depth);
// The expression is a u64 constant or a cast to u64: its integer is taken unsigned.
bool fold_is_u64(TcContext *ctx, const AstExpr *expr);
// A literal, unary, member access or builtin, a constant's name, or an array literal of these.
bool default_param_form(const TcContext *ctx, const AstExpr *expr, u32 depth);
// Reports each private type of this module a pub alias names.
void check_pub_alias_rhs(TcContext *ctx, const AstAlias *alias, const TypeRef *type);
// The name denotes a struct, enum or tagged union that another module declares (through the
// module's aliases).
bool foreign_type_named(const TcContext *ctx, const char *name, u32 len);
