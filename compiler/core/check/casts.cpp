// Casts (x as T) and `is` tests. A cast that cannot mean anything gives the poison type; one that
// drops a qualifier, changes a convention or a signature, or mixes enums or kinds of pointer is
// refused but keeps the type asked for, so the rest of the expression is checked with it.
#include <cstring>

#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/lookup.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/spelling.h"
#include "check/variants.h"

namespace {

// Bools and enums do not count as numbers here, so a cast to them takes the non-number branch of
// check_cast.
bool is_number(const RType &t) { return rtype_kind_is_int(t.kind) || rtype_kind_is_float(t.kind); }

bool is_event(const RType &t) { return t.kind == RT_FN_PTR && t.is_event; }

// Reports the cast with both types spelled out and hands back poison, so check_cast can return the
// refusal directly. `why` completes the sentence after the colon.
RType refused(TcContext *ctx, const AstExpr *e, const RType &s, const RType &t, const char *why) {
    tc_errorf(ctx, e->pos, "cannot cast '%s' as '%s': %s", rtype_name(ctx, s), rtype_name(ctx, t), why);
    return rtype_poison();
}

// The rules that report and still give the target type.
void qualified_rules(TcContext *ctx, AstExpr *e, const RType &s, const RType &t) {
    const char *sn = rtype_name(ctx, s), *tn = rtype_name(ctx, t);
    // The rules run in order and stop at the first that reports, so a cast that drops both
    // volatile and const gets the volatile message alone.
    if (drops_volatile(t, s)) {
        tc_errorf(ctx, e->pos,
                  "cannot cast away volatile: '%s' as '%s'; a cast cannot remove volatile, declare the target volatile "
                  "(*volatile T)",
                  sn, tn);
        return;
    }
    if (cast_drops_const(t, s)) {
        tc_errorf(ctx, e->pos, "cannot cast away const: '%s' as '%s'; a cast cannot remove const, declare the target const (%s)",
                  s.kind == RT_ARRAY ? "const array" : sn, tn, t.kind == RT_SLICE ? "[]const T" : "*const T");
        return;
    }
    if (s.kind == RT_FN_PTR && t.kind == RT_FN_PTR) {
        // The calling convention is compared before the signature, so a pair that differs in both
        // is reported for the convention.
        if (s.is_extern != t.is_extern) {
            // An assignable source has already passed the assignment rules, so the cast is
            // accepted here without the identity test below.
            if (t.is_extern && type_assignable(t, s)) return;
            tc_errorf(ctx, e->pos, "cannot cast '%s' as '%s': a cast cannot change a function pointer's calling convention%s", sn, tn,
                      t.is_extern && s.fn_value != 1
                          ? "; only a vesk function named directly converts to an 'extern fn' pointer"
                          : "; go through an integer only for an address that really is of that kind: (f as i64) as T");
            return;
        }
        // Identity is stricter than matching: when fn_types_match still succeeds with its last
        // argument false, the message adds that only const would change.
        if (!fn_types_identical(s, t)) {
            tc_errorf(ctx, e->pos,
                      "cannot cast '%s' as '%s': a cast cannot change a function pointer's signature%s; go through an "
                      "integer: (f as i64) as %s",
                      sn, tn, fn_types_match(s, t, false) ? " (here it would change const)" : "", tn);
            return;
        }
    }
    // A poison type on either side skips the enum rule, since its error was already reported.
    // Otherwise an enum casts to itself or to and from an integer: E as i32 passes, while E as f64
    // and E as another enum are reported.
    if (s.kind != RT_ERROR && t.kind != RT_ERROR && (s.kind == RT_ENUM || t.kind == RT_ENUM)) {
        bool same = s.kind == RT_ENUM && t.kind == RT_ENUM && s.index == t.index;
        bool to_int = s.kind == RT_ENUM && rtype_kind_is_int(t.kind);
        bool from_int = t.kind == RT_ENUM && rtype_kind_is_int(s.kind);
        if (!same && !to_int && !from_int)
            tc_errorf(ctx, e->pos, "cannot cast '%s' as '%s': an enum converts only to and from an integer%s", sn, tn,
                      s.kind == RT_ENUM && t.kind == RT_ENUM ? "; go through one: (e as i64) as E" : "");
        return;
    }
    // The operand is inspected as written because a null literal has a pointer type too; without
    // this exception, null could not be cast to a function pointer.
    bool operand_null = e->cast.expr && e->cast.expr->kind == EXPR_NULL;
    if ((s.kind == RT_FN_PTR && t.kind == RT_PTR) || (s.kind == RT_PTR && t.kind == RT_FN_PTR && !operand_null)) {
        tc_errorf(ctx, e->pos, "cannot cast '%s' as '%s': a function pointer is not a data pointer; go through an integer: (x as i64) as %s",
                  sn, tn, tn);
        return;
    }
    tc_cast_to_constraint(ctx, e, s, t);
}

// Callback for vesk_alias_chain: `user` must be the TcContext that check_is passes as the last
// argument.
const AstAlias *alias_step(const void *user, const char *name, u32 len) {
    return find_alias(static_cast<const TcContext *>(user), name, len);
}

// "'x'" of the tested value's text (at most 159 bytes), or the fallback.
const char *tested_text(TcContext *ctx, const AstExpr *x, const char *fallback) {
    const char *s = expr_spelling(ctx, x);
    u32 n = s ? u32(std::strlen(s)) : 0;
    const char *q = s ? tc_fmt(ctx, "'%.*s'", int(n > 159 ? 159 : n), s) : nullptr;
    return q ? q : fallback;
}

// True for a pointer without a pointee, the form component values take, and for a pointer to such
// a pointer. The null literal is excluded at both levels because it also lacks a pointee yet holds
// no component.
bool open_component_value(const RType &v) {
    if (v.kind != RT_PTR || v.null_lit) return false;
    return !v.inner || (v.inner->kind == RT_PTR && !v.inner->inner && !v.inner->null_lit);
}

}  // namespace

// Conversions with no meaning are refused first and yield poison; whatever survives goes to
// qualified_rules, which may report but leaves the result as the target type. A poison operand
// passes the early refusals, so no second error follows from it.
RType check_cast(TcContext *ctx, AstExpr *e) {
    RType s = check_expr(ctx, e->cast.expr);
    RType t = resolve_type_ref(ctx, e->cast.type);
    // An optional whose payload is a pointer is left out, so it is not told to unwrap first.
    bool optional_value = s.kind == RT_OPTIONAL && !(s.inner && s.inner->kind == RT_PTR);
    if (is_number(t)) {
        if (s.kind == RT_STRUCT || s.kind == RT_ARRAY || s.kind == RT_TAGGED || s.kind == RT_FALLIBLE)
            return refused(ctx, e, s, t, "only numbers, enums, bools and addresses convert to a number");
        if (optional_value)
            return refused(ctx, e, s, t, "only numbers, enums, bools and addresses convert to a number (unwrap the optional first: x!)");
    } else if (t.kind != RT_ERROR) {
        if (s.kind == RT_FALLIBLE && t.kind != RT_FALLIBLE)
            return refused(ctx, e, s, t, "take the value out first: x!, x or return or x or { ... }");
        if (optional_value && t.kind != RT_OPTIONAL) return refused(ctx, e, s, t, "unwrap the optional first: x! or x or { ... }");
    }
    // Vectors are settled completely here: lane kinds and counts may differ between the two, and
    // neither reaches the rules below.
    if (s.kind != RT_ERROR && t.kind != RT_ERROR && (s.kind == RT_VEC || t.kind == RT_VEC)) {
        if (s.kind == RT_VEC && t.kind == RT_VEC) return t;
        return refused(ctx, e, s, t, "a vector converts only to another vector type (the same 128 bits)");
    }
    if (is_event(s) || is_event(t)) {
        // Functions marked synthesized may turn an event into an integer; even there, the opposite
        // direction is refused.
        bool generated = ctx->fn && ctx->fn->synthesized;
        if (!(generated && is_event(s) && rtype_kind_is_int(t.kind)))
            return refused(ctx, e, s, t, "an event converts to and from nothing (`fire` fires it)");
    }
    qualified_rules(ctx, e, s, t);
    return t;
}

// Two forms of test are told apart by the end of the alias chain: a component constraint or a
// variant of a tagged union. A sound test gives bool, and so does one whose operand already
// failed, to avoid a follow-up error.
RType check_is(TcContext *ctx, AstExpr *e) {
    RType v = check_expr(ctx, e->is.expr);
    const TypeRef *written = e->is.type;
    AliasChain chain = vesk_alias_chain(written, alias_step, ctx);
    const TypeRef *n = chain.end;
    // One pointer level is stepped through, so a pointer to a component type is tested like the
    // component type itself.
    if (n && n->kind == TYPE_PTR) {
        n = n->ptr.inner;
        if (!n) return rtype_of(RT_BOOL);
    }
    // A chain of aliases too long to follow was reported where the aliases are declared.
    if (chain.too_deep) {
        // Marks the check as failed without printing a second message.
        tc_mark_error(ctx);
        return rtype_poison();
    }
    bool named = written && written->kind == TYPE_NAMED;
    if (n && n->kind == TYPE_COMPONENT_TYPE) {
        if (v.kind == RT_ERROR || open_component_value(v)) return rtype_of(RT_BOOL);
        const char *what = tested_text(ctx, e->is.expr, "the value tested");
        const char *test = named ? tc_fmt(ctx, "is %.*s", int(written->named.name_len > 120 ? 120 : written->named.name_len),
                                          written->named.name)
                                 : "is";
        if (!test) test = "is";
        // Only integers and pointers get the hint about `as *component`; for other kinds the
        // message just states the mismatch.
        if (rtype_kind_is_int(v.kind) || v.kind == RT_PTR)
            tc_errorf(ctx, e->pos,
                      "%s is a '%s', not a component: declare it '*component' (or convert it with `as *component`) to test "
                      "it with `%s`",
                      what, rtype_name(ctx, v), test);
        else
            tc_errorf(ctx, e->pos, "%s is a '%s', not a component: `%s` tests a component", what, rtype_name(ctx, v), test);
        // The result stays bool after the report, so the surrounding condition is still checked
        // normally.
        return rtype_of(RT_BOOL);
    }
    i32 variant = -1;
    i32 tagged = n && n->kind == TYPE_NAMED ? tagged_variant_named(ctx, n->named.name, n->named.name_len, &variant) : -1;
    if (tagged < 0) {
        tc_error(ctx, e->pos,
                 "'is' tests a tagged union's variant (`s is Shape.Circle`) or a component constraint (`c is ui.Drawable`)");
        return rtype_poison();
    }
    if (named) sym_is_variant(ctx, written, u32(tagged));
    // A pointer to a tagged union is tested through one level, so s may be a Shape or a *Shape.
    const RType &value = v.kind == RT_PTR && v.inner ? *v.inner : v;
    // Unions are compared by table index, not by name.
    if (v.kind == RT_ERROR || (value.kind == RT_TAGGED && value.index == u32(tagged))) return rtype_of(RT_BOOL);
    // Built only so that rtype_name can spell the union in the message.
    RType union_type = rtype_of(RT_TAGGED);
    union_type.index = u32(tagged);
    // Prefers the name as written, which may be an alias. When the written type is not a plain
    // name, its `named` fields cannot be read, so the chain's end, known to be a name here, is
    // shown instead.
    const TypeRef *shown = named ? written : n;
    tc_errorf(ctx, e->pos, "'%.*s' is a variant of '%s', but the value tested is '%s'", int(shown->named.name_len),
              shown->named.name, rtype_name(ctx, union_type), rtype_name(ctx, v));
    return rtype_poison();
}
