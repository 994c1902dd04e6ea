// The contents of literals against the types they build: the written fields of a struct or
// variant literal, the defaults that complete it for lowering, and the props of a component
// instantiation. (check_array_lit_elems is declared with the expression kinds.)
#pragma once

#include "check/check.h"

// Checks the written entries from `first` on against the struct's fields and completes the
// literal; text names the type in messages. True when it reported.
bool check_struct_lit_fields(TcContext *ctx, AstExpr *lit, i32 struct_index, u32 first, const char *text, u32 text_len);
// Appends the defaults of the declared fields the literal leaves out (once: a filled literal
// is not completed again) and reports left-out fields without default; the entries added.
u32 fill_lit_fields(TcContext *ctx, AstExpr *lit, u32 first, const AstField *fields, u32 count, const char *text, u32 text_len);
// A value given for a prop.
void check_prop_value(TcContext *ctx, const AstProp *prop, AstExpr *value);
// Each prop without default that is_set does not find.
void check_required_props(TcContext *ctx, const AstComponent *comp, SrcPos pos, bool (*is_set)(const void *, const char *, u32),
                          const void *user);
