// Names that reach through a type or a module: the enums behind the built-in accessors, enum
// variants, tagged-union variants used as values and in `is` tests, members of imported modules
// that do not exist or are not pub, the hidden fields of @opaque structs. (The report of a name
// defined nowhere, report_undefined_name, is declared with the expression kinds.)
#pragma once

#include "check/check.h"

// The enum an identifier (not a local or a module variable) or a dotted a.b names, through
// aliases: its table index, or -1.
i32 enum_named_by(TcContext *ctx, const AstExpr *expr);
// The user's own method that takes the place of an accessor in this form (0 static on the type,
// 1 on a value), or null.
AstFn *enum_own_accessor(TcContext *ctx, const AstExpr *callee, i32 enum_index, i32 instance_form);
// Rewrites an accessor callee's object to name the enum as the table records it.
void alias_to_enum_name(TcContext *ctx, AstExpr *callee, i32 enum_index);
// E.V: the enum type, or the poison type after reporting an unknown variant.
RType enum_variant(TcContext *ctx, i32 enum_index, AstExpr *field);
// T.V of a tagged union used as a value: the tagged type, or the poison type after a report.
RType tagged_variant_value(TcContext *ctx, i32 tagged, const char *text, u32 len, AstExpr *field);
// The tagged union of a "Type.Variant" text and the variant's index into *out_variant, or -1.
i32 tagged_variant_named(TcContext *ctx, const char *text, u32 len, i32 *out_variant);
// The function-table index of m.f, m an import's local name and f a plain function, or -1.
i32 find_module_fn(TcContext *ctx, const AstExpr *field);
// m.x of an import that must not be used: true after reporting it (silently for an import that
// failed to load, which was reported where it failed).
bool report_module_member(TcContext *ctx, AstExpr *field);
// A field of an @opaque struct of another module: true after reporting it.
bool report_opaque_field(TcContext *ctx, const TcStructEntry &entry, const AstExpr *field);
