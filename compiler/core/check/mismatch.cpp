/*
 * Explains why a value does not go where another type is declared, or why a declared fallible type
 * is ambiguous, and reports it through the context. The general path first looks for a pointer or
 * string case with wording of its own, then spells both types and adds hints, and falls back to
 * the caller's plain message. The const and narrowing checks instead return false when they find
 * nothing, so a caller can go on to its next test. Hints are returned as text to append and report
 * nothing themselves. The target type comes before the value type throughout, and swapping them
 * would reverse the advice.
 */
#include "check/mismatch.h"

#include <cstdio>
#include <cstring>

#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "front/walk_stack.h"

namespace {

bool is_ptr(const RType &t) { return t.kind == RT_PTR; }
bool is_kind(const RType *t, u32 kind) { return t && t->kind == kind; }

// Lets a negated literal count as a literal: both `-1.5` and `- -1.5` end at 1.5. The result is
// null when the expression is.
const AstExpr *strip_minus(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e;
}

// The text goes in as an argument, so a percent sign in it is printed and not read as a format.
void report_text(TcContext *ctx, SrcPos pos, const char *text) { tc_errorf(ctx, pos, "%s", text); }

bool slice_of_u8_slices(const RType &t) {
    return t.kind == RT_SLICE && is_kind(t.inner, RT_SLICE) && is_kind(t.inner->inner, RT_U8);
}

}  // namespace

// Returns true on each path, since by the time it is called the mismatch is certain and only the
// wording is open. `message` is the short text of the place, used alone when naming the two types
// would add little.
bool tc_mismatch(TcContext *ctx, SrcPos pos, const char *message, const RType &t, const RType &v) {
    if (tc_report_cstring(ctx, pos, t, v)) return true;
    // An integer on one side and a pointer on the other, in either direction; int_ptr_hint then
    // says how to convert.
    bool int_ptr = (is_ptr(t) && rtype_kind_is_int(v.kind)) || (rtype_kind_is_int(t.kind) && is_ptr(v));
    if (t.kind == RT_FN_PTR || v.kind == RT_FN_PTR || t.kind == RT_ARRAY || v.kind == RT_ARRAY ||
        (is_ptr(t) && is_ptr(v)) || is_enum_mix(t, v) || int_ptr) {
        tc_errorf(ctx, pos, "%s: expected '%s', got '%s'%s%s", message, rtype_name(ctx, t), rtype_name(ctx, v),
                  mismatch_hint(ctx, t, v), int_ptr_hint(t, v));
        return true;
    }
    report_text(ctx, pos, message);
    return true;
}

// Reports a value that may be null first, then a lost volatile, then a lost const, and stops at
// the first it finds. False means none of them applies, not that the types match.
bool tc_report_const(TcContext *ctx, SrcPos pos, const RType &target, const RType &value) {
    if (tc_report_maybe_null(ctx, pos, target, value)) return true;
    const RType *t = &target, *v = &value;
    while (t && v) {
        // Peels optional and fallible wrappers off the target. The value loses a layer only if it
        // has the same wrapper, so a plain volatile pointer given to an optional pointer is still
        // compared pointer with pointer. A missing inner type ends the loop.
        if (t->kind == RT_OPTIONAL || t->kind == RT_FALLIBLE) {
            if (v->kind == t->kind) v = v->inner;
            t = t->inner;
            continue;
        }
        // Only the loss of volatile is an error: giving a plain pointer to a volatile target
        // passes this test.
        if (t->kind == RT_PTR && !t->is_volatile && v->kind == RT_PTR && v->is_volatile) {
            tc_errorf(ctx, pos,
                      "cannot use '%s' as '%s': the accesses through it would no longer be volatile; declare the "
                      "target volatile (*volatile T)",
                      rtype_name(ctx, value), rtype_name(ctx, target));
            return true;
        }
        break;
    }
    if (!drops_const(target, value)) return false;
    const char *reason = value.kind == RT_STRING  ? "a string's bytes are read-only"
                         : value.kind == RT_ARRAY ? "a const array is read-only"
                                                  : "it is read-only";
    // Long type names are cut to fit the buffer, and snprintf still ends the text with a NUL.
    char buf[320];
    std::snprintf(buf, sizeof buf, "cannot use '%s' as '%s': %s; declare the target const ([]const T / *const T)",
                  value.kind == RT_ARRAY ? "const array" : rtype_name(ctx, value), rtype_name(ctx, target), reason);
    report_text(ctx, pos, buf);
    return true;
}

bool tc_narrowing_applies(TcContext *ctx, const RType &target, const RType &value, const AstExpr *expr) {
    if (value.kind == RT_F64) {
        // A float literal, negated or not, may go into an f32 place as it is: `-1.5` is no
        // narrowing, while an f64 variable is.
        const AstExpr *lit = strip_minus(expr);
        return !(lit && lit->kind == EXPR_FLOAT) && literal_place(target)->kind == RT_F32;
    }
    const RType *place = rtype_kind_is_int(value.kind) ? int_fit_target(target) : nullptr;
    i64 v;
    // `v` is set only once int_constant_value succeeds, so the fit test has to come last. An
    // integer that is no known constant makes this false.
    return place && int_constant_value(ctx->module, expr, &v) && !int_fits_kind(place->kind, v);
}

bool tc_report_narrowing(TcContext *ctx, SrcPos pos, const char *description, const RType &target, const RType &value,
                         const AstExpr *expr) {
    // An f64 value is settled entirely in this block: a float literal or a target that is not f32
    // returns false without reaching the integer test.
    if (value.kind == RT_F64) {
        const AstExpr *lit = strip_minus(expr);
        if (lit && lit->kind == EXPR_FLOAT) return false;
        if (literal_place(target)->kind != RT_F32) return false;
        char operand[80];
        // Spells the operand so the advice can be copied: for a value `p.x` it reads "p.x as f32".
        // An expression operand_text cannot spell shows as "...".
        operand_text(expr, operand);
        tc_errorf(ctx, pos, "%s is %s, given f64: convert with 'as' (%s as f32)", description,
                  rtype_name(ctx, target), operand);
        return true;
    }
    // An integer constant that the place's width holds neither as signed nor as unsigned.
    const RType *place = rtype_kind_is_int(value.kind) ? int_fit_target(target) : nullptr;
    i64 v;
    if (!place || !int_constant_value(ctx->module, expr, &v) || int_constant_fits(place->kind, expr, v)) return false;
    // Room for the longest 64-bit decimal, which is 20 characters with its sign, and the closing
    // NUL.
    char text[24];
    tc_errorf(ctx, pos, "%s does not fit in '%s'", int_constant_text(expr, v, text), rtype_name(ctx, *place));
    return true;
}

// Covers more than C strings: a pointer given to an optional value, component instances that do
// not fit, and strings given to pointers. False leaves the wording to the caller.
bool tc_report_cstring(TcContext *ctx, SrcPos pos, const RType &t, const RType &v) {
    // The null literal is let through, because null is one of the things an optional holds.
    if (t.kind == RT_OPTIONAL && t.inner && is_ptr(v) && !v.null_lit) {
        // The message writes its own "?" in front of this type's name, so the copy drops the null
        // flags before it is spelled.
        RType plain = v;
        plain.non_null = 0;
        plain.optional = 0;
        const char *tn = rtype_name(ctx, t);
        tc_errorf(ctx, pos,
                  "a pointer ('%s') does not go where '%s' is declared: '%s' holds a value of type %s, or null. "
                  "Dereference the pointer for its value (*p), or declare the optional pointer '%s%s' to keep the "
                  "pointer",
                  rtype_name(ctx, v), tn, tn, rtype_name(ctx, *t.inner), "?", rtype_name(ctx, plain));
        return true;
    }
    if (!is_ptr(t)) return false;
    // A pointer without a pointee stands for a component, so at least one side is a component
    // here. The branches below lean on that: if the target has a pointee, the value has none.
    if (is_ptr(v) && (!t.inner || !v.inner) && !component_assignable(t, v)) {
        const char *vn = rtype_name(ctx, v), *tn = rtype_name(ctx, t);
        if (t.inner) {
            if (t.inner->kind == RT_U8)
                tc_errorf(ctx, pos, "'%s' is a component instance, not a '*u8': convert it with `as *u8` when its bytes "
                                    "are wanted",
                          vn);
            else
                tc_errorf(ctx, pos,
                          "'%s' is a component instance, not a '%s': a component goes where its own type, "
                          "'*component' or a component constraint is declared",
                          vn, tn);
        } else if (v.inner) {
            // The target takes a component and the value points to ordinary data.
            tc_errorf(ctx, pos, "a '%s' is not a component instance: it does not go where '%s' is declared", vn, tn);
        } else if (!v.component) {
            // From here on neither side has a pointee. This value names no component, so nothing
            // is known about what it holds.
            tc_errorf(ctx, pos, "a '%s' may hold any component: it does not go where '%s' is declared", vn, tn);
        } else if (t.component) {
            tc_errorf(ctx, pos,
                      "an instance of %s does not go where '%s' is declared: a component goes where its own type, "
                      "'*component' or a component constraint is declared",
                      vn, tn);
        } else {
            // The target names no component of its own, so its constraints are asked which member
            // is absent. `missing` stays null when there are none, and the message then prints an
            // empty name.
            const char *missing = nullptr;
            u32 missing_len = 0;
            if (t.constraints) component_meets_why(v.component, t.constraints, &missing, &missing_len);
            tc_errorf(ctx, pos,
                      "%s does not meet the component constraint it is given to: it has no '%.*s' (a constraint takes "
                      "a component with each dispatch, var and prop it names)",
                      vn, int(missing_len), missing ? missing : "");
        }
        return true;
    }
    const char *c_string =
        "a '%s' is not a C string: it has no terminating NUL, so it does not convert to '%s'. Pass "
        "`cstr.from_view(s)` (a NUL-terminated copy, released with `cstr.free`), or a string literal where a "
        "'*const u8' is declared";
    // A string passes this test only if it is marked as a literal; the block below then words its
    // error.
    if (v.kind == RT_SLICE || (v.kind == RT_STRING && !v.literal)) {
        tc_errorf(ctx, pos, c_string, rtype_name(ctx, v), rtype_name(ctx, t));
        return true;
    }
    // The target's pointee is not looked at, so a literal given to a '*const u8' would be reported
    // too. Callers have to accept that conversion before they ask for an explanation.
    if (v.kind == RT_STRING) {
        tc_errorf(ctx, pos,
                  "a string literal goes only where a '*const u8' is declared, not '%s': its bytes are read-only "
                  "(declare it '*const u8' if C only reads it)",
                  rtype_name(ctx, t));
        return true;
    }
    return false;
}

// Gives the text to append to an "expected, got" message, and an empty string, not null, when
// there is nothing to add. The order of the tests matters: each later hint assumes the earlier
// differences are ruled out.
const char *mismatch_hint(TcContext *ctx, const RType &t, const RType &v) {
    if (slice_of_u8_slices(t)) {
        if (v.kind == RT_SLICE && is_kind(v.inner, RT_STRING))
            return ": a slice of owned strings is not a slice of views; declare the list as '[N][]const u8'";
        if (v.kind == RT_ARRAY && is_kind(v.inner, RT_STRING)) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          ": an array of owned strings is not a slice of views; declare the list as '[%u][]const u8'",
                          v.count);
            // `buf` ends with this block, so the text is copied through the context before it is
            // returned.
            const char *text = tc_fmt(ctx, "%s", buf);
            return text ? text : "";
        }
        return "";
    }
    if (t.kind != RT_FN_PTR || v.kind != RT_FN_PTR) return "";
    // A value without the C convention can go to an 'extern fn' pointer only as a directly named
    // function. `fn_value` separates the reasons: 2 is an extern declaration, 1 a named function
    // whose signature is wrong, and anything else a pointer held in a value.
    if (t.is_extern && !v.is_extern) {
        if (v.fn_value == 2) return "; an extern fn declaration is called, not taken as a value";
        if (v.fn_value == 1) return " (a function pointer's signature must match exactly)";
        return "; only a vesk function named directly converts to an 'extern fn' pointer (the compiler gives it a C "
               "entry): a 'fn' pointer value uses vesk's own calling convention";
    }
    if (v.is_extern && !t.is_extern)
        return "; an 'extern fn' pointer uses the C calling convention, a 'fn' pointer vesk's own: keep it in an "
               "'extern fn' slot";
    // This comparison leaves const out. Whatever gets past it differs in const at most, which is
    // what lets the messages below say "only in const".
    if (t.is_event != v.is_event || t.param_count != v.param_count || !fn_types_match(t, v, false))
        return " (a function pointer's signature must match exactly)";
    char buf[320];
    // The parameter types lie one after another in `inner`. The stricter comparison finds the
    // first that differs, and the message counts from 1, so index 0 is shown as parameter 1.
    for (u32 i = 0; i < t.param_count; i++) {
        if (types_match(v.inner[i], t.inner[i], true)) continue;
        std::snprintf(buf, sizeof buf, "; the signatures differ only in const: parameter %u is '%s', expected '%s'",
                      i + 1, rtype_name(ctx, v.inner[i]), rtype_name(ctx, t.inner[i]));
        const char *text = tc_fmt(ctx, "%s", buf);
        return text ? text : "";
    }
    // A function type without a result stands for void, so both sides always have a type to
    // compare and to spell. `none` has to outlive the two references that may bind to it.
    RType none = rtype_of(RT_VOID);
    const RType &vr = v.result ? *v.result : none, &tr = t.result ? *t.result : none;
    if (!types_match(vr, tr, true)) {
        std::snprintf(buf, sizeof buf, "; the signatures differ only in const: the return type is '%s', expected '%s'",
                      rtype_name(ctx, vr), rtype_name(ctx, tr));
        const char *text = tc_fmt(ctx, "%s", buf);
        return text ? text : "";
    }
    return "";
}

// Says which 'as' conversion bridges an enum, integer or pointer mix, or gives an empty string for
// other pairs.
const char *int_ptr_hint(const RType &target, const RType &value) {
    const RType *t = &target, *v = &value;
    // An enum mix can sit under optionals on both sides. They are peeled together, so the hint
    // speaks of the types that really differ.
    while (is_enum_mix(*t, *v) && t->kind == RT_OPTIONAL && v->kind == RT_OPTIONAL && t->inner && v->inner) {
        t = t->inner;
        v = v->inner;
    }
    bool mix = is_enum_mix(*t, *v);
    bool code_ptr = t->kind == RT_PTR || t->kind == RT_FN_PTR, code_ptr_v = v->kind == RT_PTR || v->kind == RT_FN_PTR;
    bool ptr_int = (code_ptr && rtype_kind_is_int(v->kind)) || (rtype_kind_is_int(t->kind) && code_ptr_v);
    bool data_fn = t->kind == RT_PTR && v->kind == RT_FN_PTR;
    if (!mix && !ptr_int && !data_fn) return "";
    // enum_mix_target picks the two sides that clash, and both pointers move to them before the
    // tests below read their kinds.
    if (mix) {
        const RType *side;
        t = enum_mix_target(*t, *v, &side);
        v = side;
    }
    // Two enums are tested first because each of the next two tests looks at one side only and
    // would give advice meant for an integer.
    if (t->kind == RT_ENUM && v->kind == RT_ENUM)
        return "; each enum is its own type: convert through an integer with 'as' only if that is what you mean ((e "
               "as i64) as E)";
    if (t->kind == RT_ENUM) return "; an integer becomes an enum only with 'as' (n as E)";
    if (v->kind == RT_ENUM) return "; an enum becomes an integer only with 'as' (e as i64)";
    if (t->kind == RT_PTR && v->kind == RT_FN_PTR)
        return "; a function pointer is not a data pointer: convert through an integer with 'as' ((f as i64) as *T)";
    if (rtype_kind_is_int(t->kind) && v->kind == RT_FN_PTR)
        return "; a function pointer becomes an integer only with 'as' (f as i64)";
    if (rtype_kind_is_int(t->kind) && v->kind == RT_PTR) return "; a pointer becomes an integer only with 'as' (p as i64)";
    if (t->kind == RT_FN_PTR && rtype_kind_is_int(v->kind))
        return "; an integer becomes a function pointer only with 'as' (write null for an unbound one)";
    if (t->kind == RT_PTR && rtype_kind_is_int(v->kind))
        return "; an integer becomes a pointer only with 'as' (write null for a null pointer)";
    return "";
}

// Writes a short spelling of at most 79 characters and a NUL. For `a.b(x).c` the loop stacks c,
// the call and b, then builds "a", "a.b", "a.b(...)" and "a.b(...).c".
void operand_text(const AstExpr *expr, char buf[80]) {
    // Member and call chains nest as deep as the source makes them: gather the chain in a loop,
    // then spell it from its innermost operand outwards.
    WalkStack<const AstExpr *> chain;
    const AstExpr *e = expr;
    while (e && (e->kind == EXPR_FIELD || e->kind == EXPR_CALL)) {
        chain.push(e);
        e = e->kind == EXPR_FIELD ? e->field.object : e->call.callee;
    }
    // The dots stand for whatever cannot be spelled: another kind of expression at the root, a
    // name of 60 bytes or more, or a chain the stack could not hold.
    std::snprintf(buf, 80, "...");
    if (chain.failed) return;
    if (e && e->kind == EXPR_IDENT && e->ident.name_len < 60)
        std::snprintf(buf, 80, "%.*s", int(e->ident.name_len), e->ident.name);
    const AstExpr *n;
    // `next` is twice as large because `inner` may already hold 79 characters before a call adds
    // its brackets.
    char inner[80], next[160];
    while (chain.pop(&n)) {
        std::memcpy(inner, buf, 80);
        if (n->kind == EXPR_CALL) {
            // Arguments are not spelled: a call with none shows as "f()", one with some as
            // "f(...)".
            std::snprintf(next, sizeof next, "%s(%s)", inner, n->call.args && n->call.arg_count ? "..." : "");
        } else if (n->field.name_len < 40 && std::strcmp(inner, "...") != 0 &&
                   std::strlen(inner) + 1 + n->field.name_len < 60) {
            std::snprintf(next, sizeof next, "%s.%.*s", inner, int(n->field.name_len), n->field.name);
        } else {
            std::snprintf(next, sizeof next, "...");
        }
        // Takes the first 79 bytes and sets the NUL by hand, so a longer text is cut and not left
        // open.
        std::memcpy(buf, next, 79);
        buf[79] = 0;
    }
}

// A returned value is told apart as success or error by its type, so the two types must differ. A
// type that is not fallible, or lacks either side, is passed over.
void check_fallible_sides(TcContext *ctx, const TypeRef *node, const RType &f) {
    if (f.kind != RT_FALLIBLE || !f.inner || !f.err) return;
    const RType &e = *f.err;
    // An error type that is already poison enters this branch too, so it is not reported a second
    // time as being neither an enum nor a tagged union.
    if (e.kind == RT_ENUM || e.kind == RT_TAGGED || e.kind == RT_ERROR) {
        const RType *s = f.inner;
        // An optional success is compared by what it holds: with an optional E as the success and
        // E as the error, a returned E could still be either.
        if (s->kind == RT_OPTIONAL && s->inner) s = s->inner;
        if (s->kind == RT_ERROR || !types_equal(*s, e)) return;
        const char *en = rtype_name(ctx, e);
        tc_errorf(ctx, node->pos,
                  "'%s': the success and the error are both '%s', so a returned '%s' could be either; give the errors "
                  "their own type (an enum or tagged union of their own)",
                  rtype_name(ctx, f), en, en);
        return;
    }
    tc_errorf(ctx, node->pos,
              "'%s': the error type '%s' is not an enum or tagged union; declare one for the errors (`enum MyError : "
              "u8 { Failed; }`, or a tagged union to carry data) and return its variants",
              rtype_name(ctx, f), rtype_name(ctx, e));
}
