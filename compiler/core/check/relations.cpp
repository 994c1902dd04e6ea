/*
 * Decides how two resolved types relate by walking both RType chains in step, from the outer layer
 * inward. There are two structural comparisons: types_equal ignores the qualifiers and nullability
 * of pointers, while match keeps nullability apart and lets RT_ERROR match anything.
 * type_assignable builds on types_equal: it first refuses lost qualifiers and nullability, then
 * accepts equal types, then tries the conversions of the target's kind. value_assignable adds what
 * only the expression can tell, such as the size of a constant. The enum functions at the end
 * answer a separate question, whether an enum meets an integer or another enum.
 */
#include "check/relations.h"

#include <cstdio>

#include "check/names.h"
#include "front/fold.h"

namespace {

bool is_kind(const RType *t, u32 kind) { return t && t->kind == kind; }

// Follows one child per layer in the loop and recurses only for a fallible's success and for
// function signatures. A null type counts as RT_VOID, so a function without a result matches one
// whose result is void.
bool match(const RType *a, const RType *b, bool strict) {
    for (;;) {
        u32 ka = a ? a->kind : RT_VOID, kb = b ? b->kind : RT_VOID;
        if (ka == RT_ERROR || kb == RT_ERROR) return true;
        if (ka != kb) return false;
        if (!a || !b) return true;
        switch (ka) {
        case RT_PTR:
            if (strict && (a->is_const != b->is_const || a->is_volatile != b->is_volatile)) return false;
            // Nullability counts even when strict is off, so two pointers that types_equal calls
            // equal can still fail to match here.
            if (a->non_null != b->non_null || a->optional != b->optional) return false;
            if (a->inner && b->inner) {
                a = a->inner;
                b = b->inner;
                continue;
            }
            // Two pointers without a pointee are component instances and match by component. A
            // pointee on one side only is a mismatch.
            if (!a->inner && !b->inner) return a->component == b->component;
            return false;
        case RT_STRUCT:
        case RT_ENUM:
        case RT_TAGGED:
        case RT_VEC: return a->index == b->index;
        case RT_FN_PTR: return fn_types_match(*a, *b, strict);
        case RT_SLICE:
            if (strict && a->is_const != b->is_const) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RT_ARRAY:
            if (a->count != b->count) return false;
            a = a->inner;
            b = b->inner;
            continue;
        case RT_OPTIONAL:
            a = a->inner;
            b = b->inner;
            continue;
        case RT_FALLIBLE:
            if (!match(a->inner, b->inner, strict)) return false;
            a = a->err;
            b = b->err;
            continue;
        default: return true;
        }
    }
}

bool params_match(const RType *a, const RType *b, u32 count, bool strict) {
    for (u32 i = 0; i < count; i++)
        if (!match(a ? &a[i] : nullptr, b ? &b[i] : nullptr, strict)) return false;
    return true;
}

// Peels any number of minus signs, so -(-1.5) leads to the literal 1.5.
const AstExpr *strip_minus(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e;
}

// A pointer to a component instance stands for the instance.
const RType *component_side(const RType *t) {
    if (t->inner && t->inner->kind == RT_PTR && !t->inner->inner) return t->inner;
    return t;
}

}  // namespace

// Ignores const, volatile, non_null and optional on pointers and const on slices, so a caller that
// cares about them has to test them itself. RT_ERROR equals only RT_ERROR here, except inside a
// function signature, which is compared by match with strict set.
bool types_equal(const RType &a, const RType &b) {
    const RType *x = &a, *y = &b;
    while (x && y) {
        if (x->kind != y->kind) return false;
        switch (x->kind) {
        case RT_PTR:
            // If only one side has a pointee, the loop ends with one null pointer and the last
            // line answers false.
            if (!x->inner && !y->inner) return x->component == y->component;
            x = x->inner;
            y = y->inner;
            continue;
        case RT_STRUCT:
        case RT_ENUM:
        case RT_TAGGED:
        case RT_VEC: return x->index == y->index;
        case RT_FN_PTR:
            return x->is_extern == y->is_extern && x->is_event == y->is_event && x->param_count == y->param_count &&
                   params_match(x->inner, y->inner, x->param_count, true) && match(x->result, y->result, true);
        case RT_SLICE:
        case RT_OPTIONAL:
            x = x->inner;
            y = y->inner;
            continue;
        case RT_ARRAY:
            if (x->count != y->count) return false;
            x = x->inner;
            y = y->inner;
            continue;
        case RT_FALLIBLE:
            // When either success type is missing, both must be; otherwise they are compared by
            // recursion and the loop goes on with the error types.
            if (!x->inner || !y->inner ? x->inner != y->inner : !types_equal(*x->inner, *y->inner)) return false;
            x = x->err;
            y = y->err;
            continue;
        default: return true;
        }
    }
    return !x && !y;
}

bool types_match(const RType &a, const RType &b, bool strict) { return match(&a, &b, strict); }

// The parameter counts are compared before params_match runs, since it reads a.param_count entries
// from both arrays.
bool fn_types_match(const RType &a, const RType &b, bool strict) {
    return a.is_extern == b.is_extern && a.is_event == b.is_event && a.param_count == b.param_count &&
           params_match(a.inner, b.inner, a.param_count, strict) && match(a.result, b.result, strict);
}

bool fn_types_identical(const RType &a, const RType &b) { return fn_types_match(a, b, true); }

// Leaves is_extern and is_event out of the comparison, which lets type_assignable compare a plain
// function with an extern pointer.
bool fn_sig_identical(const RType *params, u32 count, const RType *result, const RType *other_params, u32 other_count,
                      const RType *other_result) {
    return count == other_count && params_match(params, other_params, count, true) && match(result, other_result, true);
}

// Unwraps the target down to the pointer or slice, and the value along with it only where it has
// the same wrapper. A const pointer going to an optional mutable pointer is therefore caught
// although the value is not optional.
bool drops_const(const RType &target, const RType &value) {
    const RType *t = &target, *v = &value;
    while (t && (t->kind == RT_OPTIONAL || t->kind == RT_FALLIBLE)) {
        if (v && v->kind == t->kind) v = v->inner;
        t = t->inner;
    }
    if (!t || !v) return false;
    if (t->kind == RT_PTR && !t->is_const)
        return (v->kind == RT_ARRAY && v->read_only) || (v->kind == RT_PTR && v->is_const);
    // A string counts as read-only bytes, so it never goes to a mutable slice.
    if (t->kind == RT_SLICE && !t->is_const)
        return v->kind == RT_STRING || (v->kind == RT_SLICE && v->is_const) || (v->kind == RT_ARRAY && v->read_only);
    return false;
}

bool drops_volatile(const RType &target, const RType &value) {
    const RType *t = &target, *v = &value;
    while (t && (t->kind == RT_OPTIONAL || t->kind == RT_FALLIBLE)) {
        if (v && v->kind == t->kind) v = v->inner;
        t = t->inner;
    }
    return t && v && t->kind == RT_PTR && v->kind == RT_PTR && v->is_volatile && !t->is_volatile;
}

// Looks for the constraint's dispatches first, then its vars, then its props, and stops at the
// first one missing. The name handed out points into the constraint's own tree and goes with its
// length. On success the outputs are null and 0, and either output pointer may be null.
bool component_meets_why(const AstComponent *c, const TypeRef *k, const char **out_name, u32 *out_len) {
    if (out_name) *out_name = nullptr;
    if (out_len) *out_len = 0;
    auto missing = [&](const char *name, u32 len) {
        if (out_name) *out_name = name;
        if (out_len) *out_len = len;
        return false;
    };
    for (u32 i = 0; k->component_type->dispatches && i < k->component_type->dispatch_count; i++) {
        const AstDispatch &want = k->component_type->dispatches[i];
        u32 want_params = want.params ? want.param_count : 0;
        bool found = false;
        for (u32 j = 0; c->dispatches && j < c->dispatch_count && !found; j++) {
            const AstDispatch &have = c->dispatches[j];
            // A dispatch is met by name and parameter count. A missing parameter array counts as
            // zero parameters on both sides.
            found = same_text(have.name, have.name_len, want.name, want.name_len) &&
                    (have.params ? have.param_count : 0) == want_params;
        }
        if (!found) return missing(want.name, want.name_len);
    }
    // Searches vars and props alike, so a var the constraint asks for can be met by a prop of that
    // name, and the reverse.
    auto has_member = [&](const char *name, u32 len) {
        for (u32 j = 0; c->vars && j < c->var_count; j++)
            if (same_text(c->vars[j].name, c->vars[j].name_len, name, len)) return true;
        for (u32 j = 0; c->props && j < c->prop_count; j++)
            if (same_text(c->props[j].name, c->props[j].name_len, name, len)) return true;
        return false;
    };
    for (u32 i = 0; k->component_type->vars && i < k->component_type->var_count; i++)
        if (!has_member(k->component_type->vars[i].name, k->component_type->vars[i].name_len))
            return missing(k->component_type->vars[i].name, k->component_type->vars[i].name_len);
    for (u32 i = 0; k->component_type->props && i < k->component_type->prop_count; i++)
        if (!has_member(k->component_type->props[i].name, k->component_type->props[i].name_len))
            return missing(k->component_type->props[i].name, k->component_type->props[i].name_len);
    return true;
}

bool component_assignable(const RType &target, const RType &value) {
    if (value.null_lit) return true;
    const RType *t = component_side(&target), *v = component_side(&value);
    // A side that still has a pointee is an ordinary pointer, and between such a pointer and an
    // instance only *void converts.
    if (t->inner) {
        if (t->inner->kind == RT_VOID) return true;
        return v->inner && v->inner->kind == RT_VOID;
    }
    if (v->inner) return v->inner->kind == RT_VOID;
    // A target that names a component takes that component alone. One with constraints tests the
    // value's component, and accepts a value whose component is not known.
    if (t->component) return v->component == t->component;
    if (!t->constraints) return true;
    if (!v->component) return true;
    return component_meets_why(v->component, t->constraints, nullptr, nullptr);
}

bool ptr_pointees_compatible(const RType *tp, const RType *vp) {
    if (!tp || !vp) return true;
    if (tp->kind == RT_VOID || vp->kind == RT_VOID || tp->kind == RT_ERROR || vp->kind == RT_ERROR) return true;
    if (types_equal(*tp, *vp)) return true;
    // An array without an element type is a literal not typed yet, so there is no element to
    // compare.
    if ((tp->kind == RT_ARRAY && !tp->inner) || (vp->kind == RT_ARRAY && !vp->inner)) return true;
    // A *T takes a *[N]T (its first element), never the other way round: a pointer to one
    // value does not hold N of them.
    return vp->kind == RT_ARRAY && vp->inner && types_equal(*vp->inner, *tp);
}

bool slice_elem_compatible(const RType *s, const RType *a) {
    if (!s || !a || s->kind == RT_ERROR || a->kind == RT_ERROR) return true;
    if ((s->kind == RT_ARRAY && !s->inner) || (a->kind == RT_ARRAY && !a->inner)) return true;
    return types_equal(*s, *a);
}

bool is_cstr_literal_place(const RType &t, const RType &v) {
    return v.kind == RT_STRING && v.literal && t.kind == RT_PTR && t.is_const && is_kind(t.inner, RT_U8);
}

// The refusals come before types_equal because it ignores the qualifiers and nullability they
// test. The loop repeats only for a pair of optionals, so the refusals are applied again to the
// payloads.
bool type_assignable(const RType &target, const RType &value) {
    const RType *t = &target, *v = &value;
    for (;;) {
        if (t->kind == RT_ERROR || v->kind == RT_ERROR) return true;
        if (t->kind == RT_TYPE || v->kind == RT_TYPE) return t->kind == v->kind;
        if (t->kind == RT_FN_PTR) {
            // Two function pointers must agree on is_event, and an event place takes nothing but a
            // function pointer. That stops the *void conversion further down from filling an event
            // place.
            if ((v->kind == RT_FN_PTR && v->is_event != t->is_event) || (t->is_event && v->kind != RT_FN_PTR))
                return false;
        } else if (v->kind == RT_FN_PTR && v->is_event) {
            return false;
        }
        if (t->kind == RT_PTR) {
            if (v->kind == RT_PTR && !t->optional && v->optional) return false;
            // Pairs with a component instance leave here, so the non_null, const and volatile
            // tests below do not apply to them.
            if (v->kind == RT_PTR && (!t->inner || !v->inner)) return component_assignable(*t, *v);
            // Arrays and strings pass this test without a non_null mark, but still have to meet
            // the RT_PTR rules in the switch.
            if (t->non_null && !(v->kind == RT_PTR && v->non_null) && v->kind != RT_ARRAY && v->kind != RT_STRING)
                return false;
        }
        if (drops_const(*t, *v) || drops_volatile(*t, *v)) return false;
        if (types_equal(*t, *v)) return true;
        if (t->kind == RT_FN_PTR) {
            if (v->kind == RT_PTR && is_kind(v->inner, RT_VOID)) return true;
            // Here the types differ. A function value that is not extern may still fill an extern
            // pointer when the signatures are identical, qualifiers included.
            if (v->kind == RT_FN_PTR && v->fn_value == 1 && !v->is_extern && t->is_extern)
                return fn_sig_identical(t->inner, t->param_count, t->result, v->inner, v->param_count, v->result);
            return false;
        }
        // Any integer kind converts to any other here, whatever the widths. Constants that do not
        // fit are refused earlier, in value_assignable.
        if (rtype_kind_is_int(t->kind) && rtype_kind_is_int(v->kind)) return true;
        // f32 widens to f64, but f64 does not narrow to f32. A float literal gets into an f32
        // place through value_assignable.
        if (rtype_kind_is_float(t->kind)) return rtype_kind_is_float(v->kind) && !(t->kind == RT_F32 && v->kind == RT_F64);
        switch (t->kind) {
        case RT_PTR: {
            if (v->kind == RT_ARRAY) {
                // A pointer takes an array whose element is its pointee (or the array itself);
                // *void takes any, and a literal not typed yet takes the pointee's type.
                const RType *tp = t->inner;
                if (!tp) return false;
                if (tp->kind == RT_VOID || tp->kind == RT_ERROR || !v->inner || v->inner->kind == RT_ERROR) return true;
                return types_equal(*tp, *v->inner) || types_equal(*tp, *v);
            }
            if (v->kind == RT_STRING) return is_cstr_literal_place(*t, *v);
            if (v->kind == RT_PTR) return ptr_pointees_compatible(t->inner, v->inner);
            return false;
        }
        case RT_OPTIONAL:
            if (v->kind == RT_OPTIONAL && t->inner && v->inner) {
                t = t->inner;
                v = v->inner;
                continue;
            }
            if (v->kind == RT_PTR && v->null_lit) return true;
            // A value that is not optional is judged against the payload, so a T goes directly
            // into an optional T.
            return t->inner && type_assignable(*t->inner, *v);
        // Only an untyped array literal gets this far with success: a vector of 4 lanes needs
        // exactly 4 entries, while an array of 4 takes 4 or a count of 0.
        case RT_VEC: return v->kind == RT_ARRAY && !v->inner && v->count == t->lanes;
        case RT_ARRAY: return v->kind == RT_ARRAY && !v->inner && (v->count == 0 || v->count == t->count);
        case RT_SLICE:
            if (v->kind == RT_ARRAY) return slice_elem_compatible(t->inner, v->inner);
            if (v->kind == RT_STRING) return t->is_const && is_kind(t->inner, RT_U8);
            return false;
        case RT_FALLIBLE:
            // The success side is tried before the error side, and fitting either one is enough.
            if (t->inner && type_assignable(*t->inner, *v)) return true;
            return t->err && type_assignable(*t->err, *v);
        default: return false;
        }
    }
}

const RType *literal_place(const RType &t) {
    const RType *u = &t;
    // Unwraps at most one fallible and one optional: a fallible whose success is an optional u8
    // gives u8. A fallible that lacks either side is returned as it is.
    if (u->kind == RT_FALLIBLE && u->inner && u->err) {
        u = u->inner;
        if (u->kind == RT_OPTIONAL && u->inner) u = u->inner;
    } else if (u->kind == RT_OPTIONAL && u->inner) {
        u = u->inner;
    }
    return u;
}

const RType *int_fit_target(const RType &target) {
    const RType *u = literal_place(target);
    return rtype_kind_is_int(u->kind) ? u : nullptr;
}

bool int_constant_value(AstModule *module, const AstExpr *expr, i64 *out) {
    if (!expr) return false;
    if (module) return vesk_const_int_value(module, const_cast<AstExpr *>(expr), out);
    // Without a module only literals are constants: -(-5) is 5.
    u64 sign = 1;
    while (expr && expr->kind == EXPR_UNARY && expr->unary.op == TOK_MINUS) {
        // sign alternates between 1 and 2^64 - 1, which acts as -1 in 64-bit arithmetic: 5 times
        // it wraps to the bits of -5. Unsigned arithmetic keeps the wrapping defined.
        sign = 0 - sign;
        expr = expr->unary.operand;
    }
    if (!expr || expr->kind != EXPR_INT) return false;
    *out = i64(u64(expr->int_lit.value) * sign);
    return true;
}

bool int_fits_kind(u32 kind, i64 value) {
    u32 bits = rtype_kind_size(kind) * 8;
    // Leaves early because the shift below would be undefined for 64 bits. The kind must have a
    // size, since 0 bits would make a shift count negative.
    if (bits >= 64) return true;
    // The range joins the signed minimum to the unsigned maximum: for 8 bits it runs from -128 to
    // 255, whether the kind is signed or not.
    i64 lo = -(i64(1) << (bits - 1));
    i64 hi = (i64(1) << bits) - 1;
    return value >= lo && value <= hi;
}

bool int_literal_above_i64(const AstExpr *e) { return e && e->kind == EXPR_INT && e->int_lit.above_i64; }

bool int_constant_fits(u32 kind, const AstExpr *expr, i64 v) {
    // Such a literal arrives in v as wrapped bits, 2^64 - 1 as -1, which the width test would
    // accept even for 8 bits.
    if (int_literal_above_i64(expr)) return kind == RT_U64;
    return int_fits_kind(kind, v);
}

// Returns buf itself, so the text lives as long as the caller's buffer. The longest results have
// 20 characters, which leaves room for the terminator.
const char *int_constant_text(const AstExpr *expr, i64 v, char buf[24]) {
    if (int_literal_above_i64(expr)) std::snprintf(buf, 24, "%llu", static_cast<unsigned long long>(v));
    else std::snprintf(buf, 24, "%lld", static_cast<long long>(v));
    return buf;
}

bool value_assignable(AstModule *module, const RType &target, const RType &value, const AstExpr *expr) {
    if (expr && value.kind == RT_F64) {
        const AstExpr *lit = strip_minus(expr);
        // Returns before type_assignable, which would refuse f64 into f32.
        if (lit && lit->kind == EXPR_FLOAT && rtype_kind_is_float(literal_place(target)->kind)) return true;
    }
    if (expr && rtype_kind_is_int(value.kind)) {
        const RType *place = int_fit_target(target);
        i64 v;
        // 300 for a u8 place ends here, as it is above 255; type_assignable would accept it as one
        // integer going to another. Without an integer place, or when the expression is no
        // constant, the types alone decide.
        if (place && int_constant_value(module, expr, &v) && !int_constant_fits(place->kind, expr, v)) return false;
    }
    return type_assignable(target, value);
}

const RType *enum_mix_target(const RType &target, const RType &value, const RType **value_side) {
    const RType *t = &target, *v = &value;
    if (t->kind == RT_OPTIONAL) {
        // Optionals come off in pairs, and then one more comes off the target. An integer going to
        // an optional enum is thus compared with the enum itself.
        while (t->kind == RT_OPTIONAL && v->kind == RT_OPTIONAL && t->inner && v->inner) {
            t = t->inner;
            v = v->inner;
        }
        if (t->kind == RT_OPTIONAL && t->inner) t = t->inner;
    } else if (t->kind == RT_FALLIBLE && t->inner && t->err) {
        const RType *ok = t->inner;
        if (ok->kind == RT_OPTIONAL && ok->inner) ok = ok->inner;
        // An enum value goes to the error side if it is the same enum, else to a success that is
        // an enum, else to the error side again. With a success of u32 and an error enum E, a
        // value of another enum is compared with E.
        if (v->kind == RT_ENUM && t->err->kind == RT_ENUM) {
            if (t->err->index == v->index) t = t->err;
            else if (ok->kind == RT_ENUM) t = ok;
            else t = t->err;
        } else {
            t = ok;
        }
    }
    *value_side = v;
    return t;
}

bool is_enum_mix(const RType &target, const RType &value) {
    const RType *v;
    const RType *t = enum_mix_target(target, value, &v);
    // Two enums mix only when they are different ones; an enum and an integer mix in either
    // direction.
    if (t->kind == RT_ENUM && v->kind == RT_ENUM) return t->index != v->index;
    return (t->kind == RT_ENUM && rtype_kind_is_int(v->kind)) || (v->kind == RT_ENUM && rtype_kind_is_int(t->kind));
}
