// How two resolved types relate: the same shape (types_equal), the same type with the poison
// type matching anything (types_match), and whether a value of one may be stored where the
// other is declared (type_assignable, value_assignable). Pure: nothing is reported or allocated.
#pragma once

#include "check/check.h"

bool types_equal(const RType &a, const RType &b);
// With strict set, const and volatile qualifiers of pointers and slices must agree too.
bool types_match(const RType &a, const RType &b, bool strict);
bool fn_types_match(const RType &a, const RType &b, bool strict);
bool fn_types_identical(const RType &a, const RType &b);
bool fn_sig_identical(const RType *params, u32 count, const RType *result, const RType *other_params,
                      u32 other_count, const RType *other_result);

bool type_assignable(const RType &target, const RType &value);
// type_assignable, and for a value written as an expression: a float literal fits an f32 place,
// and an integer constant must fit the target's width as a signed or an unsigned number.
// module gives the constants an expression may name (may be null).
bool value_assignable(AstModule *module, const RType &target, const RType &value, const AstExpr *expr);
// The place a literal goes, as the literal rules see it: a fallible's success (an optional
// success's payload), an optional's payload, else the target itself.
const RType *literal_place(const RType &target);
// The integer place value_assignable checks an integer constant against, or null.
const RType *int_fit_target(const RType &target);
// The value of an integer constant expression into *out; false when it is not one.
bool int_constant_value(AstModule *module, const AstExpr *expr, i64 *out);
// Whether the integer fits the kind's width, as a signed or as an unsigned number.
bool int_fits_kind(u32 kind, i64 value);
// An integer literal written above the i64 range (2^63 to 2^64 - 1): a u64, whose value no
// other integer kind holds.
bool int_literal_above_i64(const AstExpr *e);
// Whether the integer constant expression, of value v, fits a place of the kind: by its width,
// and a literal above the i64 range only in a u64.
bool int_constant_fits(u32 kind, const AstExpr *expr, i64 v);
// printf text of the constant's value: unsigned for a literal above the i64 range.
const char *int_constant_text(const AstExpr *expr, i64 v, char buf[24]);

bool drops_const(const RType &target, const RType &value);
bool drops_volatile(const RType &target, const RType &value);
// Both pointers, at least one a component instance.
bool component_assignable(const RType &target, const RType &value);
// Whether the component meets the constraint; the first thing it lacks into the outputs.
bool component_meets_why(const AstComponent *comp, const TypeRef *constraint, const char **out_name,
                         u32 *out_len);
bool ptr_pointees_compatible(const RType *target_pointee, const RType *value_pointee);
bool slice_elem_compatible(const RType *slice_elem, const RType *array_elem);
bool is_cstr_literal_target(const RType &target, const RType &value);
bool is_enum_mix(const RType &target, const RType &value);
// The two sides is_enum_mix compares: the target unwrapped (optionals together with the
// value's, a fallible to the side that can hold the value), the value into *value_side.
const RType *enum_mix_target(const RType &target, const RType &value, const RType **value_side);
