// The reports of a call that does not fit: an unknown method, a receiver that may not change,
// an argument of the wrong type, the wrong number of arguments, what cannot pass through '...'.
#include <cstdio>
#include <cstring>

#include "check/assign.h"
#include "check/calls.h"
#include "check/components.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/lookup.h"
#include "check/mismatch.h"
#include "check/near.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"

namespace {

// Sizes the stack buffers name_text fills here. A name it can't write makes its call false, and
// the callers then take their more general branch or report nothing.
constexpr u32 kText = 256;        // dotted texts of names
// Bounds the loop in const_root. A place nested deeper than 64 steps counts as having no constant
// root.
constexpr u32 kPlaceSteps = 64;   // fields and elements walked down to a place's root

bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

// The result goes to a "%.*s" precision, which must be an int. With most = 60, a 75-byte name
// prints its first 60 bytes and a 12-byte name prints whole.
int cut(u32 len, u32 most) { return int(len > most ? most : len); }

// "'x.y'" of an expression with a spelling, else the fallback.
const char *quoted_spelling(TcContext *ctx, const AstExpr *e, const char *fallback) {
    // Both the spelling and the formatted text can be null, and either case ends at the fallback,
    // so callers can print the result without a test.
    const char *s = expr_spelling(ctx, e);
    const char *q = s ? tc_fmt(ctx, "'%s'", s) : nullptr;
    return q ? q : fallback;
}

// ", or <suffix>" after a hint, or nothing.
const char *or_suffix(const char *suffix) { return suffix ? ", or " : ""; }

// Takes the results of tc_fmt directly. A null message becomes "type error" and a null hint
// becomes an empty one, so a text that could not be built still leaves an error at pos.
void error_hint_f(TcContext *ctx, SrcPos pos, const char *message, const char *hint) {
    tc_error_hint(ctx, pos, message ? message : "type error", hint ? hint : "");
}

// The root binding of a place that is a module constant: its name into buf; false for any other.
bool const_root(TcContext *ctx, AstExpr *e, char *buf, u32 cap, u32 *len) {
    // Walks from the outermost access towards the root. For K.items[2].x it passes the field x,
    // the element, then the field items, and ends at the name K, which must be a module constant.
    // A type on the way that is neither a fixed array nor a struct value ends the walk with false.
    for (u32 step = 0; e && step < kPlaceSteps; step++) {
        if (e->kind == EXPR_IDENT) {
            // A local of the same name hides the module constant, so the local is looked up first
            // and makes the answer false.
            if (find_local(ctx, e->ident.name, e->ident.name_len) || !find_const(ctx, e->ident.name, e->ident.name_len))
                return false;
            // Keeps one byte for the terminator: with cap 200, a 250-byte name is cut to 199 bytes
            // and *len says 199.
            u32 n = e->ident.name_len < cap ? e->ident.name_len : cap - 1;
            std::memcpy(buf, e->ident.name, n);
            buf[n] = 0;
            *len = n;
            return true;
        }
        if (e->kind == EXPR_INDEX) {
            // Only a fixed array holds its elements inside the constant itself. Indexing a slice
            // or a pointer reaches storage elsewhere, which the constant's name says nothing
            // about.
            if (probe_type(ctx, e->index.object).kind != RT_ARRAY) return false;
            e = e->index.object;
            continue;
        }
        if (e->kind != EXPR_FIELD) return false;
        AstExpr *x = e->field.object;
        if (is_ident(x)) {
            // For alias.NAME the root is the declaration in the imported module, so the walk stops
            // here and buf receives the dotted text. An import without a loaded module, or a name
            // that is not a constant there, gives false.
            const AstImport *imp = find_import_alias(ctx, x->ident.name, x->ident.name_len);
            if (imp) {
                bool is_const = imp->module && vesk_module_lookup(imp->module, e->field.name, e->field.name_len).kind == DECL_CONST;
                return is_const && join_dotted(buf, cap, x->ident.name, x->ident.name_len, e->field.name, e->field.name_len, len);
            }
        }
        // A field read through a pointer leaves the constant's own storage, so only a struct held
        // by value continues the walk.
        if (probe_type(ctx, x).kind != RT_STRUCT) return false;
        e = x;
    }
    return false;
}

// The candidates of an unknown method: the module's methods of that receiver, by the part of
// their name after the last '.'.
void offer_methods(TcContext *ctx, NearName *best, const char *m, u32 ml, const char *r, u32 rl) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (!f->receiver || !same_text(f->receiver, f->receiver_len, r, rl)) continue;
        // Only the last part is compared, since that is what a caller writes after the dot. A
        // function named "a.push" of 6 bytes gives part "push" and pl = 6 - 2 = 4; a name without
        // a dot is offered whole.
        const char *dot = last_byte(f->name, f->name_len, '.');
        const char *part = dot ? dot + 1 : f->name;
        u32 pl = dot ? f->name_len - u32(dot + 1 - f->name) : f->name_len;
        near_consider(best, m, ml, "", 0, part, pl);
    }
}

// A report with candidates: in a silent check the candidates are not gathered.
template <typename Offer>
void error_near(TcContext *ctx, SrcPos pos, const char *message, Offer offer) {
    // The error is still counted, so a silent check can be seen to have failed. Only the search
    // for a near name, whose result nobody would read, is skipped.
    if (!ctx->diag) {
        tc_count_error(ctx);
        return;
    }
    NearName best = near_begin();
    offer(&best);
    tc_error_near(ctx, pos, message ? message : "type error", best);
}

// Answers whether m names something of the component other than a method: a prop, var, state,
// event, slot or dispatch. tc_no_such_method then stays quiet, because "has no method" would be
// the wrong thing to say about a name the component does have. Each list may be null and is then
// skipped whatever its count.
bool component_has_member(const AstComponent *c, const char *m, u32 ml) {
    for (u32 i = 0; c->props && i < c->prop_count; i++)
        if (same_text(c->props[i].name, c->props[i].name_len, m, ml)) return true;
    for (u32 i = 0; c->vars && i < c->var_count; i++)
        if (same_text(c->vars[i].name, c->vars[i].name_len, m, ml)) return true;
    for (u32 i = 0; c->states && i < c->state_count; i++)
        if (same_text(c->states[i].name, c->states[i].name_len, m, ml)) return true;
    for (u32 i = 0; c->events && i < c->event_count; i++)
        if (same_text(c->events[i].name, c->events[i].name_len, m, ml)) return true;
    for (u32 i = 0; c->slots && i < c->slot_count; i++)
        if (same_text(c->slots[i].name, c->slots[i].name_len, m, ml)) return true;
    for (u32 i = 0; c->dispatches && i < c->dispatch_count; i++)
        if (same_text(c->dispatches[i].name, c->dispatches[i].name_len, m, ml)) return true;
    return false;
}

bool narrowed_tagged_ident(const TcContext *ctx, const AstExpr *x) {
    if (!is_ident(x)) return false;
    // A negative tagged index marks a narrowing that is not about a tagged union, and such rows
    // are passed over.
    for (u32 i = 0; i < ctx->narrowing_count; i++) {
        const TcNarrowing &n = ctx->narrowings[i];
        if (n.tagged >= 0 && same_text(n.name, n.name_len, x->ident.name, x->ident.name_len)) return true;
    }
    return false;
}

// The unknown method of a value's type; false where that type reports nothing.
bool no_method_of_value(TcContext *ctx, AstExpr *callee, AstExpr *x) {
    // Runs last in tc_no_such_method, once x is known to be neither a type name nor a component
    // instance. The tests go from special to general, and each false leaves the call unreported
    // here, so the caller must still be ready to report it.
    const char *m = callee->field.name;
    u32 ml = callee->field.name_len;
    RType t = probe_type(ctx, x);
    // A receiver of the poison type gets no second message here.
    if (t.kind == RT_ERROR) return false;
    // A pointer with no pointee, no named component and no null literal is an open component
    // pointer. Its members depend on what x was narrowed to, so open_component_member decides, and
    // a member it finds means there is nothing to report.
    if (t.kind == RT_PTR && !t.inner && !t.null_lit && !t.component) {
        const AstDispatch *d;
        const TypeRef *member;
        if (open_component_member(ctx, x, t, m, ml, &d, &member)) return false;
        open_component_error(ctx, callee->pos, x, t, m, ml, true);
        return true;
    }
    // A known dispatch name changes the advice: the user probably holds a component under another
    // type, so the message shows the conversion and the `is` test. Without that name, only a
    // memberless pointer is reported here, and other memberless values go on to the general
    // message below.
    bool known_dispatch = dispatch_name_known(ctx, m, ml);
    if (rtype_memberless(t) && (t.kind == RT_PTR || known_dispatch)) {
        const char *what = quoted_spelling(ctx, x, "the value");
        const char *tn = rtype_name(ctx, t);
        if (known_dispatch)
            tc_errorf(ctx, callee->pos,
                      "%s is a '%s', not a component: declare it '*component' (or convert it with `as *component`) and "
                      "test it with `is` to call its dispatch '%.*s'",
                      what, tn, cut(ml, 60), m);
        else
            tc_errorf(ctx, callee->pos, "%s is a '%s', not a component or a struct: it has no method '%.*s'", what, tn,
                      cut(ml, 60), m);
        return true;
    }
    RType s = t;
    if (t.kind == RT_PTR) {
        // Only one pointer level is looked through, and only to a struct, an enum or a tagged
        // union. A pointer to anything else returns false without a report.
        if (!t.inner || (t.inner->kind != RT_STRUCT && t.inner->kind != RT_ENUM && t.inner->kind != RT_TAGGED)) return false;
        s = *t.inner;
    }
    // Inside a branch that narrowed x, the name stands for one variant, so a message about the
    // whole union could be wrong.
    if (s.kind == RT_TAGGED && narrowed_tagged_ident(ctx, x)) return false;
    if (s.kind == RT_STRUCT && s.index < ctx->struct_count) {
        const TcStructEntry &en = ctx->structs[s.index];
        // A field of that name exists, so the call is one through a field's value and not an
        // unknown method.
        for (u32 i = 0; i < en.field_count; i++)
            if (same_text(en.field_names[i], en.field_name_lens[i], m, ml)) return false;
    }
    switch (s.kind) {
    case RT_VOID: case RT_FN_PTR: case RT_COLOR: case RT_FALLIBLE: case RT_VEC: case RT_TYPE: return false;
    default: break;
    }
    // Relies on the order of the kind enumeration: kinds declared after RT_TYPE are left
    // unreported, so placing a new kind there also silences this message for it.
    if (s.kind > RT_TYPE) return false;
    const char *tn = rtype_name(ctx, s);
    const char *message = tc_fmt(ctx, "'%s' has no method '%.*s'", tn, cut(ml, 60), m);
    // x.len() on a string, slice or array is answered with the field to use, in place of a search
    // for similar method names.
    if (text_is(m, ml, "len") && (s.kind == RT_STRING || s.kind == RT_SLICE || s.kind == RT_ARRAY)) {
        error_hint_f(ctx, callee->pos, message, "its length is a field: '.len', with no parentheses");
        return true;
    }
    u32 rl = 0;
    // r is null for a type without an entry name; the report is then made with no candidates.
    const char *r = rtype_entry_name(ctx, s, &rl);
    error_near(ctx, callee->pos, message, [&](NearName *best) {
        if (r) offer_methods(ctx, best, m, ml, r, rl);
    });
    return true;
}

}  // namespace

const AstParam *sig_param(const TcFnEntry *sig, u32 param) {
    // An entry without a declaration, or one made for a setter, has no written parameters to
    // return.
    if (!sig->decl || sig->setter_of) return nullptr;
    // A component method's signature counts the receiver as parameter 0, but its declaration does
    // not list it. So param 1 is params[0], and param 0 gives null; for other functions the two
    // numbers agree.
    u32 first = sig->is_comp_method ? 1 : 0;
    if (param < first) return nullptr;
    u32 k = param - first;
    return sig->decl->params && k < sig->decl->param_count ? &sig->decl->params[k] : nullptr;
}

// Returns true only when it reported the error. The receiver is tried as a type name, then as a
// component instance, then as an `is` test, and last as a plain value; the order matters because
// the later tests would type an expression that is not a value.
bool tc_no_such_method(TcContext *ctx, AstExpr *call) {
    AstExpr *callee = call->call.callee;
    if (!callee || callee->kind != EXPR_FIELD) return false;
    AstExpr *x = callee->field.object;
    const char *m = callee->field.name;
    u32 ml = callee->field.name_len;
    // alias.f(...) names a function of an imported module, not a method, so it is left alone.
    if (!x || (is_ident(x) && find_import_alias(ctx, x->ident.name, x->ident.name_len))) return false;
    const char *type_name;
    u32 type_len;
    char text[kText];
    u32 n = 0;
    // The message quotes the type as written, while the candidates are gathered under type_name,
    // the name in the type table. The two differ when the type is reached through an alias.
    if (type_named_by(ctx, x, &type_name, &type_len) && name_text(x, text, sizeof text, &n)) {
        const char *message = tc_fmt(ctx, "'%s' has no method '%.*s'", text, cut(ml, 60), m);
        error_near(ctx, callee->pos, message, [&](NearName *best) { offer_methods(ctx, best, m, ml, type_name, type_len); });
        return true;
    }
    if (AstComponent *c = instance_component(ctx, x)) {
        if (component_has_member(c, m, ml)) return false;
        u32 cl = 0;
        // The table name is preferred because methods declared outside the component are filed
        // under it; the declared name serves when the table has none.
        const char *cname = component_table_name(ctx, c, &cl);
        if (!cname) {
            cname = c->name;
            cl = c->name_len;
        }
        const char *message = tc_fmt(ctx, "component '%.*s' has no method '%.*s'", cut(cl, 60), cname, cut(ml, 60), m);
        error_near(ctx, callee->pos, message, [&](NearName *best) {
            // Candidates come from both places a component's method can live: its own body and the
            // module's functions with the component as receiver. They share one NearName, so the
            // closest of both groups is offered.
            for (const AstFn *f = c->methods; f; f = f->next) near_consider(best, m, ml, "", 0, f->name, f->name_len);
            offer_methods(ctx, best, m, ml, cname, cl);
        });
        return true;
    }
    // Catches a dispatch called directly on the result of a test, as in (c is T).m(). The test
    // yields a bool and narrows c only in the branch it guards, so the message writes out that
    // branch.
    if (x->kind == EXPR_IS && dispatch_name_known(ctx, m, ml)) {
        const char *tested = expr_spelling(ctx, x->is.expr);
        char type[140];
        // Only a plainly named type is shown. Any other form prints as T, and the 120-byte cut
        // keeps the name within the 140-byte buffer.
        const TypeRef *t = x->is.type;
        if (t && t->kind == TYPE_NAMED) std::snprintf(type, sizeof type, "%.*s", cut(t->named.name_len, 120), t->named.name);
        else std::snprintf(type, sizeof type, "T");
        const char *c = tested ? tested : "c";
        tc_errorf(ctx, callee->pos,
                  "`%s is %s` is a bool, not '%s' narrowed: call its dispatch '%.*s' in the branch the test guards "
                  "(`if (%s is %s) { %s.%.*s(...); }`)",
                  c, type, c, cut(ml, 60), m, c, type, c, cut(ml, 60), m);
        return true;
    }
    return no_method_of_value(ctx, callee, x);
}

namespace {

// The receiver's type name as a hint shows it: through one pointer, "T" without one.
const char *receiver_type_name(TcContext *ctx, AstExpr *object) {
    RType t = probe_type(ctx, object);
    // The pointee is used when there is one, so a value of type Vec and one of type *Vec both give
    // "Vec".
    const RType &s = t.kind == RT_PTR && t.inner ? *t.inner : t;
    u32 len = 0;
    const char *name = rtype_entry_name(ctx, s, &len);
    const char *text = name ? tc_fmt(ctx, "%.*s", int(len), name) : nullptr;
    return text ? text : "T";
}

// What a receiver report names. A method call's texts are built only once a report is made:
// most receivers may change, and the texts cost more than the check.
struct ReceiverTexts {
    // For a method call this starts as a placeholder that settle replaces with the method's name.
    // For check_mutable_receiver it is the caller's own wording and is left as given.
    const char *action;
    // May be null, in which case the hint ends without an ", or ..." part.
    const char *suffix;
    const AstExpr *method;  // the callee x.m of a call whose method takes *self, or null
    const char *spelling;   // the receiver as the message quotes it, once built

    void settle(TcContext *ctx, const AstExpr *recv) {
        // Every reporting branch calls settle just before it formats, and no other branch does.
        if (!spelling) spelling = quoted_spelling(ctx, recv, "the receiver");
        if (!method) return;
        AstExpr *object = method->field.object;
        int ml = cut(method->field.name_len, 60);
        action = tc_fmt(ctx, "%.*s", ml, method->field.name);
        if (!action) action = "the call";
        suffix = tc_fmt(ctx, "declare '%s.%.*s' with '*const self' if it only reads", receiver_type_name(ctx, object), ml,
                        method->field.name);
        // Clearing the method marks the texts as built, so a second settle keeps them.
        method = nullptr;
    }
};

// Reports at most one reason why recv can't be changed, and nothing when it can. A pointer is
// judged first by its pointee, then the binding, an enum constant, a module constant and a const
// view are tried. The more specific reasons come first because the last test can cover places that
// an earlier one explains better.
void mutable_receiver(TcContext *ctx, SrcPos pos, AstExpr *recv, ReceiverTexts &x) {
    RType t = probe_type(ctx, recv);
    if (t.kind == RT_ERROR) return;
    if (t.kind == RT_PTR) {
        // What counts is whether the pointee may change. A mutable pointer is accepted even when
        // the variable that holds it is itself frozen.
        if (!t.is_const) return;
        x.settle(ctx, recv);
        error_hint_f(ctx, pos, tc_fmt(ctx, "%s is a %s: %s changes what it points at", x.spelling, rtype_name(ctx, t), x.action),
                     tc_fmt(ctx, "take a *T to change it%s%s", or_suffix(x.suffix), x.suffix ? x.suffix : ""));
        return;
    }
    TcFrozen b = frozen_binding(ctx, recv);
    if (b.row || b.global) {
        // A frozen binding is reported once, however many calls try to change it. The reference
        // picks the flag on the local's row or on the module variable, so the test and the store
        // below hit the same one.
        u8 &reported = b.row ? b.row->receiver_reported : b.global->receiver_reported;
        if (reported) return;
        // Only a report that reaches someone counts as made.
        if (ctx->diag) reported = 1;
        if (b.row) ctx->kept_rows_reported = 1;
        x.settle(ctx, recv);
        const char *name = b.row ? b.row->name : b.global->name;
        u32 len = b.row ? b.row->name_len : b.global->name_len;
        u32 reason = b.row ? b.row->readonly_reason : b.global->readonly_reason;
        const char *hint = readonly_reason_hint(reason);
        // An async argument can carry its own note about what froze it, which replaces the general
        // hint for that reason.
        if (reason == READONLY_ASYNC_ARG && b.row && b.row->freeze_note) hint = b.row->freeze_note;
        error_hint_f(ctx, pos, tc_fmt(ctx, "'%.*s' is %s: %s changes it", int(len), name, readonly_reason_text(reason), x.action),
                     tc_fmt(ctx, "%s%s%s", hint, or_suffix(x.suffix), x.suffix ? x.suffix : ""));
        return;
    }
    const char *type_name;
    u32 type_len;
    // Type.NAME is a field expression whose object names a type. A variable of the same enum type
    // fails that test and goes on to the checks below.
    if (t.kind == RT_ENUM && recv->kind == EXPR_FIELD && type_named_by(ctx, recv->field.object, &type_name, &type_len)) {
        x.settle(ctx, recv);
        error_hint_f(ctx, pos, tc_fmt(ctx, "%s is an enum constant: %s changes it", x.spelling, x.action),
                     tc_fmt(ctx, "copy it into a var to change it%s%s", or_suffix(x.suffix), x.suffix ? x.suffix : ""));
        return;
    }
    char name[200];
    u32 len;
    if (const_root(ctx, recv, name, sizeof name, &len)) {
        x.settle(ctx, recv);
        error_hint_f(ctx, pos, tc_fmt(ctx, "'%.*s' is a const: %s changes it", int(len), name, x.action),
                     tc_fmt(ctx, "a value that changes is a var%s%s", or_suffix(x.suffix), x.suffix ? x.suffix : ""));
        return;
    }
    // A search of the binding that ran out is treated like a readonly place, so the receiver is
    // refused and not accepted without an answer.
    if (b.ran_out || place_is_readonly(ctx, recv)) {
        x.settle(ctx, recv);
        error_hint_f(ctx, pos, tc_fmt(ctx, "%s is read through a const view: %s changes it", x.spelling, x.action),
                     tc_fmt(ctx, "take a mutable []T or *T to change it%s%s", or_suffix(x.suffix), x.suffix ? x.suffix : ""));
    }
}

}  // namespace

void check_mutable_receiver(TcContext *ctx, SrcPos pos, AstExpr *recv, const char *action, const char *suffix) {
    // The null method tells settle to keep the action and suffix as passed, and to build only the
    // receiver's spelling.
    ReceiverTexts x{action, suffix, nullptr, nullptr};
    mutable_receiver(ctx, pos, recv, x);
}

void check_method_receiver(TcContext *ctx, SrcPos pos, const AstExpr *callee) {
    // Passing the callee lets settle name the method and suggest '*const self'. This is a
    // different overload from the one in call_sig.cpp, which takes the receiver's type and checks
    // for volatile and nullable pointers.
    ReceiverTexts x{"the call", nullptr, callee, nullptr};
    mutable_receiver(ctx, pos, callee->field.object, x);
}

bool readonly_arg_ok(const TcFnEntry *sig, u32 param, const RType &pt, const RType &arg) {
    const AstParam *p = sig_param(sig, param);
    // The allowance holds only for a slice argument given to a slice parameter whose declaration
    // says readonly; sig_param gives null for a component method's receiver, which ends here too.
    if (!p || !p->readonly || pt.kind != RT_SLICE || arg.kind != RT_SLICE) return false;
    RType view = pt;
    // The constness goes on a copy, so the signature's type stays as declared. For a readonly []u8
    // parameter, the argument is compared with a const slice of u8, and an element type that does
    // not fit is still refused.
    view.is_const = 1;
    return type_assignable(view, arg);
}

// Here param indexes the signature, while number is the position shown to the user; the two need
// not agree. The reports run from the most specific to the general one, and the first that speaks
// ends the function, so one bad argument gives one error.
void tc_arg_mismatch(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 param, u32 number, const RType &arg,
                     const AstExpr *arg_expr) {
    SrcPos at = arg_expr ? arg_expr->pos : call->pos;
    const RType &pt = sig->param_types[param];
    const char *subject = call_subject(ctx, call, sig);
    // A parameter with a null or empty name counts as unnamed, and the messages then show only its
    // number.
    bool named = sig->param_names && sig->param_names[param] && sig->param_name_lens[param];
    int pl = named ? int(sig->param_name_lens[param]) : 0;
    const char *pn = named ? sig->param_names[param] : "";
    if (pt.kind == RT_TYPE && arg.kind != RT_TYPE && arg.kind != RT_ERROR && named) {
        tc_errorf(ctx, at, "parameter '%.*s' of %s needs a type, given %s", pl, pn, subject, rtype_name(ctx, arg));
        return;
    }
    // Each helper returns true when it has reported. The || stops at the first, so a mismatch that
    // fits several is explained once, with possible null ahead of constness and C strings.
    if (tc_report_maybe_null(ctx, at, pt, arg, arg_expr) || tc_report_const(ctx, at, pt, arg) || tc_report_cstring(ctx, at, pt, arg))
        return;
    const char *place = named ? tc_fmt(ctx, "argument %u of %s ('%.*s')", number, subject, pl, pn)
                              : tc_fmt(ctx, "argument %u of %s", number, subject);
    if (tc_report_narrowing(ctx, at, place ? place : "the argument", pt, arg, arg_expr)) return;
    const char *hints = tc_fmt(ctx, "%s%s", mismatch_hint(ctx, pt, arg), int_ptr_hint(pt, arg));
    if (!hints) hints = "";
    if (!named) {
        tc_errorf(ctx, at, "argument %u of %s is %s, given %s%s", number, subject, rtype_name(ctx, pt), rtype_name(ctx, arg),
                  hints);
        return;
    }
    const char *message = tc_fmt(ctx, "argument %u of %s is '%.*s', %s, given %s%s", number, subject, pl, pn,
                                 rtype_name(ctx, pt), rtype_name(ctx, arg), hints);
    // Looks for a later parameter with a default that would accept this argument, a sign that the
    // user skipped one. For f(a: i32, b: i32 = 0, s: string = ""), a string given for b leads to
    // the hint "name it: s: ...". Only the first that fits is offered.
    for (u32 k = param + 1; sig->param_has_default && k < sig->param_count; k++) {
        if (!sig->param_has_default[k] || !type_assignable(sig->param_types[k], arg)) continue;
        int kl = int(sig->param_name_lens[k]);
        error_hint_f(ctx, at, message, tc_fmt(ctx, "to give '%.*s', name it: %.*s: ...", kl, sig->param_names[k], kl, sig->param_names[k]));
        return;
    }
    tc_error(ctx, at, message ? message : "type error");
}

// Builds the quoted name that messages use for the callee, preferring what the user wrote. The
// forms are tried in turn: a function of an import, a method through its type, a method by its
// declared receiver, then a component method. What matches none gets the signature's own name.
const char *call_subject(TcContext *ctx, const AstExpr *call, const TcFnEntry *sig) {
    const AstExpr *callee = call->call.callee;
    const char *text = nullptr;
    if (callee && callee->kind == EXPR_FIELD && callee->field.object) {
        const AstExpr *x = callee->field.object;
        const char *m = callee->field.name;
        u32 ml = callee->field.name_len;
        int shown = cut(ml, 60);
        char dotted[kText];
        u32 n = 0;
        const char *type_name;
        u32 type_len;
        if (is_ident(x) && find_import_alias(ctx, x->ident.name, x->ident.name_len) && x->ident.name_len <= 250 && ml <= 250) {
            text = tc_fmt(ctx, "'%.*s.%.*s'", int(x->ident.name_len), x->ident.name, shown, m);
        } else if (sig->has_receiver && type_named_by(ctx, x, &type_name, &type_len) && name_text(x, dotted, sizeof dotted, &n)) {
            text = tc_fmt(ctx, "'%s.%.*s'", dotted, shown, m);
        } else if (sig->has_receiver && sig->decl && sig->decl->receiver) {
            // The call was made on a value, so the receiver type from the declaration stands in
            // for it: v.push(1) is shown as 'Vec.push' when v is a Vec.
            text = tc_fmt(ctx, "'%.*s.%.*s'", cut(sig->decl->receiver_len, 200), sig->decl->receiver, shown, m);
        } else if (sig->is_comp_method && sig->name_len >= ml + 2 && sig->name_len <= 249 &&
                   std::memcmp(sig->name + sig->name_len - ml - 2, "__", 2) == 0) {
            // Component methods are stored as "C__m". For "Button__click" and m = "click", 13 - 5
            // - 2 = 6 bytes remain, and the text becomes 'Button.click'.
            text = tc_fmt(ctx, "'%.*s.%.*s'", int(sig->name_len - ml - 2), sig->name, shown, m);
        }
    }
    if (!text) text = tc_fmt(ctx, "'%.*s'", cut(sig->name_len, 250), sig->name);
    return text ? text : "type error";
}

// Makes at most one report per argument. A null arg is allowed and gives an empty position.
void check_variadic_arg(TcContext *ctx, const AstExpr *arg, const RType &t) {
    SrcPos at = arg ? arg->pos : SrcPos{};
    switch (t.kind) {
    // The poison type passes here without another message.
    case RT_BOOL: case RT_PTR: case RT_FN_PTR: case RT_ERROR: return;
    case RT_STRUCT:
        tc_errorf(ctx, at, "a struct cannot be passed through '...' ('%s'): C variadic arguments are scalars; pass a pointer to it",
                  rtype_name(ctx, t));
        return;
    case RT_ENUM:
        tc_errorf(ctx, at, "an enum cannot be passed through '...' ('%s'): convert it with 'as' (e as i32)", rtype_name(ctx, t));
        return;
    case RT_STRING:
        // Only a literal is accepted. Any other string value may lack the terminating NUL that a C
        // callee reads up to.
        if (arg && arg->kind == EXPR_STRING) return;
        tc_error(ctx, at,
                 "a string cannot be passed through '...': pass a string literal, or the bytes of a NUL-terminated buffer "
                 "as a *const u8");
        return;
    default:
        // Integers and floats of every width are accepted; the kinds left over, slices and arrays
        // among them, get the general message.
        if (rtype_kind_is_int(t.kind) || rtype_kind_is_float(t.kind)) return;
        tc_errorf(ctx, at,
                  "'%s' cannot be passed through '...': C variadic arguments are integers, floats, bool, pointers or "
                  "string literals",
                  rtype_name(ctx, t));
    }
}

// Explains a method written as T.m(v, ...) with the value as first argument. The parameter after
// is the number of arguments the method takes behind its receiver, so exactly one extra argument
// fits the pattern: with after = 1, Vec.push(v, 3) has two and matches. Any other count returns
// false.
bool tc_method_through_type(TcContext *ctx, const AstExpr *call, const TcFnEntry *sig, u32 after) {
    const AstExpr *callee = call->call.callee;
    u32 args = call->call.args ? call->call.arg_count : 0;
    if (!sig->has_receiver || !callee || callee->kind != EXPR_FIELD || args != after + 1) return false;
    char type[kText];
    u32 n = 0;
    if (!name_text(callee->field.object, type, sizeof type, &n)) return false;
    // The object must name a struct or a tagged union. A variable there means an ordinary method
    // call with a wrong count, which this message would not fit.
    if (find_struct(ctx, type, n) < 0 && find_tagged(ctx, type, n) < 0) return false;
    char value[kText];
    u32 vn = 0;
    // A first argument that is not a plain or dotted name, such as a call, is shown as "value" in
    // the suggested form.
    const char *first = name_text(call->call.args[0], value, sizeof value, &vn) ? value : "value";
    int ml = cut(callee->field.name_len, 60);
    // The "..." appears only if arguments remain after the value: Vec.push(v, 3) suggests
    // `v.push(...)`, and Vec.clear(v) suggests `v.clear()`.
    tc_errorf(ctx, call->pos, "'%s.%.*s' is a method: call it on the value, `%s.%.*s(%s)`", type, ml, callee->field.name, first,
              ml, callee->field.name, args >= 2 ? "..." : "");
    return true;
}

void tc_arity_error(TcContext *ctx, SrcPos pos, const char *subject, u32 fewest, u32 most, u32 given) {
    char count[64];
    // Zero is handled first, so it reads "no arguments". Then 1 and 1 give "1 argument", 2 and 2
    // give "2 arguments", and 0 and 2 give "0 to 2 arguments".
    if (most == 0) std::snprintf(count, sizeof count, "no arguments");
    else if (fewest == most) std::snprintf(count, sizeof count, "%u argument%s", most, most == 1 ? "" : "s");
    else std::snprintf(count, sizeof count, "%u to %u arguments", fewest, most);
    tc_errorf(ctx, pos, "%s takes %s, given %u", subject, count, given);
}
