// Calls and async calls: the order in which a call is recognised (generated names, the thread
// rules, the enum accessors) and resolved to a signature, how its arguments fit the signature's
// parameters, and what a call without a signature may be (a function pointer, an event).
#include <cstring>

#include "check/assign.h"
#include "check/calls.h"
#include "check/marks.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/mismatch.h"
#include "check/near.h"
#include "front/own_method.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"
#include "check/threads.h"
#include "check/variants.h"
#include "front/ast_make.h"
#include "front/threads.h"

namespace {

// Bounds the `given` array of check_named_args. Each read or write of that array is guarded by
// `tracked`, which is the smaller of this and the signature's parameter count.
constexpr u32 kTrackedParams = 64;  // parameters named arguments can be matched against

bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

int cut(u32 len, u32 most) { return int(len > most ? most : len); }

bool ident_is(const AstExpr *e, const char *word) { return is_ident(e) && text_is(e->ident.name, e->ident.name_len, word); }

// A call may carry no argument array at all; counting it as zero lets the loops below index args
// without a test of their own.
u32 arg_count(const AstExpr *call) { return call->call.args ? call->call.arg_count : 0; }

void check_args(TcContext *ctx, AstExpr *call) {
    for (u32 i = 0; i < arg_count(call); i++) check_expr(ctx, call->call.args[i]);
}

// For calls that can't be matched to a signature: the arguments are still checked, so mistakes
// inside them are reported too, and the poison result tells callers that an error already came
// out.
RType poison_after_args(TcContext *ctx, AstExpr *call) {
    check_args(ctx, call);
    return rtype_poison();
}

bool is_import_ident(const TcContext *ctx, const AstExpr *e) {
    return is_ident(e) && find_import_alias(ctx, e->ident.name, e->ident.name_len);
}

// A float literal, through any number of unary minus signs.
bool float_literal(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_FLOAT;
}

// An f64 literal fits an f32 or f64 parameter, also as a fallible's value or an optional's payload.
bool float_literal_fits(const RType &param, const AstExpr *arg, const RType &arg_type) {
    // The fallible is unwrapped before the optional, so an optional inside a fallible is reached
    // but not the reverse. For example `-1.5` arrives as f64 and fits an f32 parameter, while an
    // f64 variable fails float_literal and is left to the assignability rules.
    if (arg_type.kind != RT_F64 || !float_literal(arg)) return false;
    const RType *p = &param;
    if (p->kind == RT_FALLIBLE && p->inner && p->err) p = p->inner;
    if (p->kind == RT_OPTIONAL && p->inner) p = p->inner;
    return p->kind == RT_F32 || p->kind == RT_F64;
}

// Named arguments and the positional ones before them: the float literal rule, assignability,
// a readonly slice parameter's const form.
bool named_arg_fits(const TcFnEntry *sig, u32 param, const AstExpr *arg, const RType &t) {
    const RType &pt = sig->param_types[param];
    return float_literal_fits(pt, arg, t) || type_assignable(pt, t) || readonly_arg_ok(sig, param, pt, t);
}

// Unlike the named form, this hands the argument expression itself to value_assignable, so the
// verdict can depend on what was written and not just on its type.
bool positional_arg_fits(TcContext *ctx, const TcFnEntry *sig, u32 param, const AstExpr *arg, const RType &t) {
    const RType &pt = sig->param_types[param];
    return value_assignable(ctx->module, pt, t, arg) || readonly_arg_ok(sig, param, pt, t);
}

// Checks one argument against its parameter; false after reporting a mismatch.
bool match_arg(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 param, u32 number, AstExpr *arg, bool named) {
    RType t = check_expr(ctx, arg);
    // An argument already in error counts as matched, since a mismatch report on top of it would
    // be a second message for one mistake.
    if (t.kind == RT_ERROR) return true;
    bool fits = named ? named_arg_fits(sig, param, arg, t) : positional_arg_fits(ctx, sig, param, arg, t);
    if (!fits) {
        tc_arg_mismatch(ctx, call, sig, param, number, t, arg);
        return false;
    }
    // Reached after the argument as a whole fits: the elements of an array literal are then
    // checked against the parameter's type.
    check_array_lit_elems(ctx, sig->param_types[param], arg);
    return true;
}

// "the parameters are a, b, c" of the parameters from k on.
const char *parameter_list(TcContext *ctx, const TcFnEntry *sig, u32 k) {
    // The fixed opening takes 19 characters. A name that would not leave room for the final zero
    // is dropped whole, together with its separator, so the list ends early but is never cut
    // inside a name.
    char text[300];
    u32 n = u32(std::strlen(std::strcpy(text, "the parameters are ")));
    for (u32 p = k; p < sig->param_count && n < 296; p++) {
        const char *sep = p > k ? ", " : "";
        u32 want = u32(std::strlen(sep)) + sig->param_name_lens[p];
        if (u64(n) + want >= sizeof text) break;
        std::memcpy(text + n, sep, std::strlen(sep));
        std::memcpy(text + n + std::strlen(sep), sig->param_names[p], sig->param_name_lens[p]);
        n += want;
    }
    text[n] = 0;
    return tc_fmt(ctx, "%s", text);
}

// Named arguments: the positional ones first, then each by its name among parameters k on.
void check_named_args(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 k, u32 required, u32 most) {
    // k is 1 when the object before the dot fills parameter 0, otherwise 0. With parameters (self,
    // x, y), `o.m(1, y: 2)` puts argument 0 at parameter 1 and then finds y at parameter 2; self
    // is outside every search because each starts at k.
    u32 args = arg_count(call);
    u8 given[kTrackedParams] = {};
    u32 tracked = sig->param_count < kTrackedParams ? sig->param_count : kTrackedParams;
    bool failed = false;
    u32 i = 0;
    // Stops at the first named argument and leaves i there, so the second loop takes over from
    // that point.
    for (; i < args && !call->call.arg_names[i]; i++) {
        u32 p = k + i;
        if (p >= sig->param_count) {
            // Positional arguments beyond the last parameter: typed and counted.
            bool poison = false;
            // The `|=` makes each surplus argument go through check_expr even after one is in
            // error; a short-circuiting test would leave the later ones untyped.
            for (u32 j = i; j < args && !call->call.arg_names[j]; j++) poison |= check_expr(ctx, call->call.args[j]).kind == RT_ERROR;
            // Counts the whole leading positional run for the message. With one parameter, `f(1,
            // 2, 3, b: 4)` gets here at i = 1, reports 3 given, and goes on with the named
            // arguments at i = 3.
            u32 positional = i;
            while (positional < args && !call->call.arg_names[positional]) positional++;
            if (!poison) tc_arity_error(ctx, call->pos, call_subject(ctx, call, sig), required, most, positional);
            i = positional;
            failed = true;
            break;
        }
        if (p < tracked) given[p] = 1;
        if (!match_arg(ctx, call, sig, p, i + 1, call->call.args[i], true)) failed = true;
    }
    for (; i < args; i++) {
        AstExpr *arg = call->call.args[i];
        const char *name = call->call.arg_names[i];
        u32 len = call->call.arg_name_lens[i];
        SrcPos at = arg ? arg->pos : call->pos;
        if (!name) {
            check_expr(ctx, arg);
            continue;
        }
        i32 found = -1;
        for (u32 p = k; p < sig->param_count && found < 0; p++)
            if (sig->param_names && same_text(sig->param_names[p], sig->param_name_lens[p], name, len)) found = i32(p);
        // Catches a name written twice as well as a name whose parameter a positional argument has
        // filled, as in `f(1, a: 2)` when a is the first parameter.
        if (found >= 0 && u32(found) < tracked && given[found]) {
            tc_error(ctx, at, "duplicate argument");
            failed = true;
            continue;
        }
        if (found >= 0) {
            if (u32(found) < tracked) given[found] = 1;
            if (!match_arg(ctx, call, sig, u32(found), i + 1, arg, true)) failed = true;
            continue;
        }
        check_expr(ctx, arg);
        failed = true;
        const char *message = tc_fmt(ctx, "%s has no parameter '%.*s'", call_subject(ctx, call, sig), cut(len, 120), name);
        if (!message) message = "type error";
        // With no diagnostics sink the error is just counted, which saves the search for a similar
        // name.
        if (!ctx->diag) {
            tc_count_error(ctx);
            continue;
        }
        NearName best = near_begin();
        for (u32 p = k; sig->param_names && p < sig->param_count; p++)
            near_consider(&best, name, len, "", 0, sig->param_names[p], sig->param_name_lens[p]);
        // A score under 5 is close enough to suggest that one parameter; otherwise the hint lists
        // the parameters the caller could have named.
        if (best.score < 5) tc_error_near(ctx, at, message, best);
        else tc_error_hint(ctx, at, message, parameter_list(ctx, sig, k));
    }
    // Missing arguments are looked for once everything given has found its place. Otherwise a
    // misspelled name would be reported twice, as unknown and as a missing parameter.
    if (failed) return;
    for (u32 p = k; p < tracked; p++)
        if (!given[p] && !(sig->param_has_default && sig->param_has_default[p])) tc_error(ctx, call->pos, "missing required argument");
}

// n is the number of fixed parameters and r the number of them that must be given, both without
// the receiver. With n = 1, `f(a, b, c)` matches a against parameter k and sends b and c to the
// variadic check.
void check_variadic_args(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 k, u32 n, u32 r) {
    u32 args = arg_count(call);
    if (args < r) {
        check_args(ctx, call);
        tc_errorf(ctx, call->pos, "'%.*s' takes at least %u argument%s (then any number through '...'), given %u",
                  int(sig->name_len), sig->name, r, r == 1 ? "" : "s", args);
        return;
    }
    for (u32 i = 0; i < args; i++) {
        AstExpr *arg = call->call.args[i];
        if (i < n) {
            match_arg(ctx, call, sig, k + i, i + 1, arg, false);
            continue;
        }
        RType t = check_expr(ctx, arg);
        // A compile-time intrinsic reads each value by the kind it arrives with.
        if (!(ctx->unit && sig->decl && fn_is_ct_intrinsic(sig->decl))) check_variadic_arg(ctx, arg, t);
    }
}

void check_positional_args(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 k, u32 n, u32 r) {
    u32 args = arg_count(call);
    if (args < r || args > n) {
        // When an argument is itself in error the count message is held back, as the first error
        // may explain the call.
        bool poison = false;
        for (u32 i = 0; i < args; i++) poison |= check_expr(ctx, call->call.args[i]).kind == RT_ERROR;
        // tc_method_through_type is asked first; the plain count error is given when it returns
        // false.
        if (!poison && !tc_method_through_type(ctx, call, sig, n))
            tc_arity_error(ctx, call->pos, call_subject(ctx, call, sig), r, n, args);
        return;
    }
    // A test intrinsic has its argument count enforced above, but its argument types are not held
    // against the parameters.
    if (sig->test_intrinsic) {
        check_args(ctx, call);
        return;
    }
    for (u32 i = 0; i < args; i++) match_arg(ctx, call, sig, k + i, i + 1, call->call.args[i], false);
}

RType call_with_sig(TcContext *ctx, AstExpr *call, const TcFnEntry *sig) {
    AstExpr *callee = call->call.callee;
    bool member = callee->kind == EXPR_FIELD;
    // Refused before note_callee, so a code blob is not recorded as something this code calls.
    if (sig->decl && sig->decl->asm_bits) {
        tc_error(ctx, call->pos,
                 "a code blob (@bits) cannot be called: it is machine code the program copies elsewhere. Use @bytes_of to get "
                 "its bytes");
        return poison_after_args(ctx, call);
    }
    note_callee(ctx, sig->decl, call->pos);
    // Stores the chosen method on the callee node itself. This is skipped while facts are muted,
    // so a muted check leaves the field as it was.
    if (sig->decl && sig->has_receiver && !ctx->facts_muted && member) callee->field.resolved_method = sig->decl;
    if (member) {
        if (callee->field.object && callee->field.object->kind == EXPR_IDENT) sym_name_expr(ctx, callee->field.object);
        sym_fn_ref(ctx, callee->field.name, callee->field.name_len, callee->pos, sig, 0);
    }
    else if (callee->kind == EXPR_IDENT) sym_fn_ref(ctx, callee->ident.name, callee->ident.name_len, callee->pos, sig, 0);
    // These three numbers drive the matching below: n is the most arguments accepted, r the
    // fewest, and k the parameter that the first argument goes to.
    u32 n = sig->param_count, r = sig->required_count, k = 0;
    AstExpr *object = member ? callee->field.object : nullptr;
    const char *type_name;
    u32 type_len;
    // A method declared without self has no parameter for the object to fill, so the object must
    // name a type or an import; a value there is reported, and the arguments are then matched with
    // k = 0.
    if (sig->has_receiver && n == 0 && object) {
        if (!type_named_by(ctx, object, &type_name, &type_len) && !is_import_ident(ctx, object))
            tc_errorf(ctx, callee->pos, "'%.*s' takes no self: call it on the type, not on a value", cut(callee->field.name_len, 60),
                      callee->field.name);
    } else if (sig->has_receiver && n > 0 && object) {
        // Parameter 0 belongs to the object and is taken out of the counts. With 3 parameters of
        // which 2 are required, the call takes 1 to 2 arguments, and the first is matched against
        // parameter 1.
        k = 1;
        n--;
        // r is unsigned, so lowering it from zero would wrap to a huge required count and make
        // every call too short.
        if (r) r--;
        // A receiver the method may change needs a suitable value before the dot. When the object
        // names a type there is no such value, and the check is skipped.
        if (sig->receiver_mut && !type_named_by(ctx, object, &type_name, &type_len)) check_method_receiver(ctx, call->pos, callee);
    }
    // Names come first in this choice: a variadic signature called with named arguments goes
    // through check_named_args and not through the variadic rules.
    if (call->call.arg_names) check_named_args(ctx, call, sig, k, r, n);
    else if (sig->variadic) check_variadic_args(ctx, call, sig, k, n, r);
    else check_positional_args(ctx, call, sig, k, n, r);
    // The declared result is returned even when an argument was reported, so the code around the
    // call is still checked against a real type.
    return sig->result;
}

// A call through a function pointer, an event's pointer included.
RType call_through_pointer(TcContext *ctx, AstExpr *call, const RType &ft) {
    AstExpr *callee = call->call.callee;
    // The result is void and not poison here.
    if (ft.is_event) {
        tc_error(ctx, call->pos, "an event is not called: fire it, `fire on_x(...);`");
        check_args(ctx, call);
        return rtype_of(RT_VOID);
    }
    // What the messages call the callee: written only for a message.
    const char *described = nullptr;
    // Builds the text on first use and keeps it for later messages of the same call. A callee
    // named `__fire_on_key` is shown as event 'on_key', since the first 7 characters are the
    // generated prefix; other callees are shown by their pointer type.
    auto description = [&]() -> const char * {
        if (described) return described;
        if (is_ident(callee) && callee->ident.name_len >= 7 && std::memcmp(callee->ident.name, "__fire_", 7) == 0)
            described = tc_fmt(ctx, "event '%.*s' (%s)", int(callee->ident.name_len - 7), callee->ident.name + 7, rtype_name(ctx, ft));
        else
            described = tc_fmt(ctx, "function pointer '%s'", rtype_name(ctx, ft));
        if (!described) described = "the function pointer";
        return described;
    };
    // After this report the arguments are still matched in written order, so type and count
    // mistakes in them are found as well.
    if (call->call.arg_names)
        tc_errorf(ctx, call->pos, "named arguments need a direct call; %s takes positional arguments", description());
    u32 args = arg_count(call);
    // inner is the array of parameter types here. Counting it as empty when null keeps the loop
    // below from indexing it.
    u32 params = ft.inner ? ft.param_count : 0;
    if (args == params) {
        for (u32 i = 0; i < args; i++) {
            AstExpr *arg = call->call.args[i];
            RType t = check_expr(ctx, arg);
            const RType &pt = ft.inner[i];
            if (t.kind == RT_ERROR || value_assignable(ctx->module, pt, t, arg)) continue;
            SrcPos at = arg ? arg->pos : call->pos;
            const char *subject = tc_fmt(ctx, "argument %u of %s", i + 1, description());
            if (!subject) subject = "the argument";
            // The specific explanations are tried in turn, and the first that returns true ends
            // the matter for this argument. The general mismatch below is for arguments none of
            // them explains.
            if (tc_report_narrowing(ctx, at, subject, pt, t, arg) || tc_report_maybe_null(ctx, at, pt, t, arg) ||
                tc_report_const(ctx, at, pt, t) || tc_report_cstring(ctx, at, pt, t))
                continue;
            tc_errorf(ctx, at, "argument type mismatch: expected '%s', got '%s' (argument %u of %s)", rtype_name(ctx, pt),
                      rtype_name(ctx, t), i + 1, description());
        }
    } else {
        bool poison = false;
        for (u32 i = 0; i < args; i++) poison |= check_expr(ctx, call->call.args[i]).kind == RT_ERROR;
        if (!poison) tc_arity_error(ctx, call->pos, description(), params, params, args);
    }
    return ft.result ? *ft.result : rtype_of(RT_VOID);
}

RType call_without_sig(TcContext *ctx, AstExpr *call) {
    AstExpr *callee = call->call.callee;
    // The length of at least 8 asks for one character or more after the 7-character prefix, so the
    // event name printed below is not empty.
    bool fire_name = is_ident(callee) && callee->ident.name_len >= 8 && std::memcmp(callee->ident.name, "__fire_", 7) == 0;
    // A local with the generated name is an event pointer that can be fired, so that case goes on
    // to the ordinary callee check. Without one the event does not exist here, and the message
    // depends on whether a component is being checked.
    if (fire_name && !find_local(ctx, callee->ident.name, callee->ident.name_len)) {
        const char *event = callee->ident.name + 7;
        int el = int(callee->ident.name_len - 7);
        u32 cl = 0;
        const char *cname = ctx->component ? component_table_name(ctx, ctx->component, &cl) : nullptr;
        // Falls back to the component's own name when the table has none, so the message below
        // always has a name to print.
        if (ctx->component && !cname) {
            cname = ctx->component->name;
            cl = ctx->component->name_len;
        }
        if (ctx->component)
            tc_errorf(ctx, call->pos, "component %.*s has no event '%.*s'", int(cl), cname, el, event);
        else
            tc_errorf(ctx, call->pos,
                      "'fire %.*s' outside a component or a thread's fn: only a component's methods and a thread's fns fire "
                      "events",
                      el, event);
        check_args(ctx, call);
        return rtype_of(RT_VOID);
    }
    if (tc_no_such_method(ctx, call)) return poison_after_args(ctx, call);
    const char *type_name;
    u32 type_len;
    if (callee->kind == EXPR_FIELD && callee->field.object && callee->field.object->kind == EXPR_FIELD &&
        type_named_by(ctx, callee->field.object, &type_name, &type_len))
        return poison_after_args(ctx, call);
    AstExpr *kept = ctx->kept_expr;
    // kept_expr is set just for the check of the callee and put back straight after. Without the
    // restore, the arguments checked later would run under this call's setting.
    if (callee->kind == EXPR_FIELD && !is_ident(callee->field.object)) ctx->kept_expr = callee->field.object;
    RType ft = check_expr(ctx, callee);
    ctx->kept_expr = kept;
    if (ft.kind == RT_VOID || ft.kind == RT_ERROR) return poison_after_args(ctx, call);
    if (ft.kind == RT_FN_PTR) return call_through_pointer(ctx, call, ft);
    tc_errorf(ctx, callee->pos, "cannot call a value of type '%s'", rtype_name(ctx, ft));
    return poison_after_args(ctx, call);
}

// X.Y.start(...) of a thread whose start the thread lowering generated as X.Y__start.
void rewrite_thread_start(TcContext *ctx, AstExpr *callee) {
    AstExpr *obj = callee->field.object;
    // After a rewrite the member is no longer called `start`, so checking the same callee again
    // leaves it alone.
    if (!text_is(callee->field.name, callee->field.name_len, "start") || !obj || obj->kind != EXPR_FIELD ||
        !is_ident(obj->field.object))
        return;
    const AstExpr *x = obj->field.object;
    // The 7 is the length of `__start` and the 1 is the dot: for `A.B.start` the name looked up is
    // `A.B__start`, 10 characters.
    u64 n = u64(x->ident.name_len) + 1 + obj->field.name_len + 7;
    if (n < 1 || n > 299) return;
    char full[300];
    std::memcpy(full, x->ident.name, x->ident.name_len);
    full[x->ident.name_len] = '.';
    std::memcpy(full + x->ident.name_len + 1, obj->field.name, obj->field.name_len);
    std::memcpy(full + x->ident.name_len + 1 + obj->field.name_len, "__start", 7);
    // Nothing in the tree has been touched yet. The callee is rewritten only if the generated
    // function exists and the type has no `start` method of its own, which would take precedence.
    if (find_fn(ctx, full, u32(n)) < 0) return;
    if (vesk_own_method_in_form(ctx->module, full, u32(n) - 7, "start", 5, 0)) return;
    u32 member_len = obj->field.name_len + 7;
    char *member = static_cast<char *>(vesk_arena_alloc(ctx->arena, member_len + 1, 1));
    if (!member) return;
    std::memcpy(member, obj->field.name, obj->field.name_len);
    // Copies 8 bytes, the 7 characters and the ending zero, which the extra byte in the allocation
    // is for.
    std::memcpy(member + obj->field.name_len, "__start", 8);
    // `X.Y.start` becomes member `Y__start` of X, a form the ordinary call resolution can look up.
    // The new name lives in the arena because the tree outlasts this function.
    callee->field.object = obj->field.object;
    callee->field.name = member;
    callee->field.name_len = member_len;
}

RType enum_optional(TcContext *ctx, i32 enum_index) {
    RType e = rtype_of(RT_ENUM);
    e.index = u32(enum_index);
    // The optional holds a pointer to its payload type, so the local must be copied to storage
    // that survives the return.
    const RType *inner = rtype_copy(ctx, e);
    if (!inner) return rtype_poison();
    RType r = rtype_of(RT_OPTIONAL);
    r.inner = inner;
    return r;
}

// The built-in enum accessors; false when the call is none of them.
bool enum_accessor(TcContext *ctx, AstExpr *call, RType *out) {
    AstExpr *callee = call->call.callee;
    const char *m = callee->field.name;
    u32 ml = callee->field.name_len;
    AstExpr *x = callee->field.object;
    u32 args = arg_count(call);
    bool from_value = text_is(m, ml, "from_value");
    bool name_or_desc = text_is(m, ml, "name") || text_is(m, ml, "desc");
    if (!from_value && !name_or_desc) return false;
    // Zero or above means the object names an enum type, as in `E.from_value(3)` or `E.name(v)`.
    // The part after this block handles a value, as in `v.name()`.
    i32 en = enum_named_by(ctx, x);
    if (en >= 0) {
        // An accessor the enum declares itself wins over the built-in one: returning false sends
        // the call to ordinary resolution.
        if (enum_own_accessor(ctx, callee, en, 0)) return false;
        const TcEnumEntry &entry = ctx->enums[en];
        sym_enum_accessor(ctx, callee, u32(en));
        if (from_value) {
            alias_to_enum_name(ctx, callee, en);
            if (args == 1) {
                AstExpr *arg = call->call.args[0];
                RType t = check_expr(ctx, arg);
                SrcPos at = arg ? arg->pos : call->pos;
                if (t.kind == RT_ENUM)
                    tc_errorf(ctx, at, "%.*s.from_value takes an integer, got '%s' (it is already an enum value)", int(entry.name_len),
                              entry.name, rtype_name(ctx, t));
                else if (!rtype_kind_is_int(t.kind) && t.kind != RT_ERROR)
                    tc_errorf(ctx, at, "%.*s.from_value takes an integer, got '%s'", int(entry.name_len), entry.name,
                              rtype_name(ctx, t));
            } else {
                // Even with the wrong number of arguments the result stays the optional enum, so
                // code that uses it is checked as usual.
                check_args(ctx, call);
                tc_errorf(ctx, call->pos, "%.*s.from_value takes one integer argument", int(entry.name_len), entry.name);
            }
            *out = enum_optional(ctx, en);
            return true;
        }
        // Left to ordinary resolution before any argument has been checked, so that path can check
        // them without repeating errors.
        if (args != 1) return false;
        AstExpr *arg = call->call.args[0];
        RType t = check_expr(ctx, arg);
        SrcPos at = arg ? arg->pos : call->pos;
        RType self = rtype_of(RT_ENUM);
        self.index = u32(en);
        // Another enum's value is refused even though plain integers are accepted; the indexes
        // tell the two enums apart.
        if (t.kind == RT_ENUM && t.index != u32(en))
            tc_errorf(ctx, at, "%.*s.%.*s takes a '%s' or its integer value, got '%s'", int(entry.name_len), entry.name, int(ml), m,
                      rtype_name(ctx, self), rtype_name(ctx, t));
        else if (t.kind != RT_ENUM && !rtype_kind_is_int(t.kind) && t.kind != RT_ERROR)
            tc_error(ctx, at, "enum name/desc takes the enum's integer value");
        *out = type_byte_view(ctx);
        return true;
    }
    // On a value the accessors take no arguments, and from_value exists on the type alone.
    if (!name_or_desc || is_import_ident(ctx, x) || args) return false;
    // Only an enum value (or one already in error) has the accessors: anything else is left to
    // the method search, which checks the object once.
    RType probed = probe_type(ctx, x);
    if (probed.kind != RT_ENUM && probed.kind != RT_ERROR) return false;
    if (probed.kind == RT_ENUM && enum_own_accessor(ctx, callee, i32(probed.index), 1)) return false;
    RType t = check_expr(ctx, x);
    if (t.kind == RT_ERROR) {
        *out = t;
        return true;
    }
    if (t.kind != RT_ENUM) return false;
    sym_enum_accessor(ctx, callee, t.index);
    *out = type_byte_view(ctx);
    return true;
}

// The parameter names of an async call's signature that take callbacks, joined by ", ".
const char *callback_list(TcContext *ctx, const TcFnEntry *sig) {
    // Leaves out names that begin with `a_`, the name `owner__` and the `__m` twins. Parameters
    // a_x, on_done, on_done__m and owner__ give just "on_done". A name that would pass 256
    // characters ends the list.
    char text[257];
    u32 n = 0;
    text[0] = 0;
    for (u32 p = 0; sig->param_names && p < sig->param_count; p++) {
        const char *name = sig->param_names[p];
        u32 len = sig->param_name_lens[p];
        if ((len >= 2 && std::memcmp(name, "a_", 2) == 0) || text_is(name, len, "owner__") ||
            (len >= 4 && std::memcmp(name + len - 3, "__m", 3) == 0))
            continue;
        u32 want = (n ? 2 : 0) + len;
        if (n + want > 256) break;
        if (n) std::memcpy(text + n, ", ", 2);
        std::memcpy(text + n + (n ? 2 : 0), name, len);
        n += want;
        text[n] = 0;
    }
    return tc_fmt(ctx, "%s", text);
}

bool sig_has_param(const TcFnEntry *sig, const char *name, u32 len) {
    for (u32 p = 0; sig->param_names && p < sig->param_count; p++)
        if (same_text(sig->param_names[p], sig->param_name_lens[p], name, len)) return true;
    return false;
}

// The generated call's component-method callbacks: each takes the method's type, and the
// argument is renamed with the callback mark; false after a report.
bool method_callbacks(TcContext *ctx, AstExpr *generated, const TcFnEntry *sig) {
    bool ok = true;
    // The callbacks are the generated call's named arguments: a component method bound to one
    // goes to its "__m" twin, which takes the instance first.
    for (u32 i = 0; generated->call.arg_names && i < arg_count(generated); i++) {
        AstExpr *arg = generated->call.args[i];
        const char *pname = generated->call.arg_names[i];
        u32 plen = pname ? generated->call.arg_name_lens[i] : 0;
        if (!is_ident(arg) || plen < 2 || std::memcmp(pname, "a_", 2) == 0 || text_is(pname, plen, "owner__")) continue;
        TcScopeRow *row = find_local(ctx, arg->ident.name, arg->ident.name_len);
        // Arguments that aren't a local standing for a component method keep their name and are
        // checked later like other named arguments.
        if (!row || !row->method_of) continue;
        // True when an earlier pass has already renamed this argument. The mark is then cut off to
        // find the plain parameter for the type comparison, and no second `__m` is added.
        bool marked = arg->ident.method_ref && plen >= 3 && std::memcmp(pname + plen - 3, "__m", 3) == 0;
        u32 base = marked ? plen - 3 : plen;
        for (u32 p = 0; p < sig->param_count; p++) {
            if (!same_text(sig->param_names[p], sig->param_name_lens[p], pname, base)) continue;
            // The comparison uses the unmarked parameter, whose type is the method's as the user
            // sees it; the twin also takes the instance.
            if (types_equal(sig->param_types[p], row->type)) continue;
            tc_error_type_mismatch(ctx, arg->pos, sig->param_types[p], row->type, arg);
            ok = false;
        }
        if (marked) continue;
        // Room for the name, the three characters of the mark and the ending zero: `on_done` needs
        // 11 bytes to become `on_done__m`.
        char *renamed = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(plen) + 4, 1));
        if (!renamed) continue;
        std::memcpy(renamed, pname, plen);
        std::memcpy(renamed + plen, "__m", 4);
        // The rename must happen before the generated call is checked, because named matching
        // finds the twin parameter by this text.
        generated->call.arg_names[i] = renamed;
        generated->call.arg_name_lens[i] = plen + 3;
        arg->ident.method_ref = 1;
    }
    return ok;
}

}  // namespace

RType check_call(TcContext *ctx, AstExpr *call) {
    AstExpr *callee = call->call.callee;
    if (!callee) return poison_after_args(ctx, call);
    // Generated names are dealt with before any lookup, since they stand for language constructs
    // with their own rules and messages.
    if (is_ident(callee)) {
        if (ident_is(callee, "__tfire") && arg_count(call)) return check_fire(ctx, call);
        if (ident_is(callee, "__error_of")) return check_error_of(ctx, call);
        if (ident_is(callee, "__error_of_code")) {
            tc_error(ctx, call->pos, "@error_of is only available in a #test region");
            return poison_after_args(ctx, call);
        }
        if (ident_is(callee, "__vkt_assert_code")) {
            tc_error(ctx, call->pos, "@assert at run time is only available in a #test region; use @trap or an if");
            return rtype_of(RT_VOID);
        }
        // Once the function is found the call is accepted as void, without matching its arguments
        // to a signature.
        if (ident_is(callee, "__vkt_assert_fail_cmp") && find_fn(ctx, callee->ident.name, callee->ident.name_len) >= 0)
            return rtype_of(RT_VOID);
    }
    // The thread rules come before resolution, so a call they refuse gets no further message about
    // its signature.
    if (check_thread_direction(ctx, call)) return poison_after_args(ctx, call);
    if (callee->kind == EXPR_FIELD) {
        // Must run before resolve_call_sig, which would otherwise look for a member still named
        // `start`.
        rewrite_thread_start(ctx, callee);
        RType accessor;
        if (enum_accessor(ctx, call, &accessor)) return accessor;
    }
    const TcFnEntry *sig = resolve_call_sig(ctx, call, true);
    return sig ? call_with_sig(ctx, call, sig) : call_without_sig(ctx, call);
}

RType check_async_call(TcContext *ctx, AstExpr *e) {
    // source is the call as the user wrote it and serves the messages; generated is the lowered
    // call, and it is the one resolved and checked.
    AstExpr *source = e->async_call.call;
    AstExpr *generated = e->async_call.lowered;
    if (!generated || generated->kind != EXPR_CALL || !source || source->kind != EXPR_CALL) {
        tc_error(ctx, e->pos, "internal error: the async call has no generated call");
        return rtype_poison();
    }
    if (ctx->thread) {
        tc_error(ctx, e->pos, "a thread's fn calls the threads nested in it directly, and blocks; async calls are made from outside threads");
        return rtype_poison();
    }
    const AstExpr *callee = source->call.callee;
    // f and t are the function and owner names for messages. They start as empty strings so that
    // printing them works for a callee with no member. For `A.B.run(...)` t is B, the part nearest
    // the function.
    const char *f = "";
    u32 fl = 0;
    const char *t = "";
    u32 tl = 0;
    const AstExpr *owner = nullptr;
    if (callee && callee->kind == EXPR_FIELD) {
        f = callee->field.name;
        fl = callee->field.name_len;
        owner = callee->field.object;
        if (is_ident(owner)) {
            t = owner->ident.name;
            tl = owner->ident.name_len;
        } else if (owner && owner->kind == EXPR_FIELD) {
            t = owner->field.name;
            tl = owner->field.name_len;
        }
    }
    const TcFnEntry *sig = resolve_call_sig(ctx, generated, false);
    if (!sig) {
        // A known top-level thread means the function name is at fault; otherwise the owner is
        // reported as not being a thread.
        if (is_ident(owner) && vesk_thread_top(ctx->module, t, tl))
            tc_errorf(ctx, source->pos, "thread '%.*s' has no fn '%.*s'", int(tl), t, int(fl), f);
        else
            tc_errorf(ctx, source->pos, "'%.*s' is not a thread: an async call runs a thread's fn, `thread.fn(args) { on_done: handler }`",
                      int(tl), t);
        return poison_after_args(ctx, source);
    }
    bool failed = false;
    for (u32 i = 0; e->async_call.bindings && i < e->async_call.binding_count; i++) {
        const AstAsyncBinding &b = e->async_call.bindings[i];
        // A binding is valid when the signature has a parameter of that name. Checking this here
        // gives errors in terms of callbacks, before named matching could complain about the
        // generated call's parameters.
        if (sig_has_param(sig, b.name, b.name_len)) continue;
        failed = true;
        if (text_is(b.name, b.name_len, "on_error"))
            tc_errorf(ctx, b.pos, "'%.*s.%.*s' cannot fail, so it has no on_error: on_error is bound only to a fn that returns `T or E`",
                      int(tl), t, int(fl), f);
        else
            tc_errorf(ctx, b.pos, "'%.*s.%.*s' has no callback '%.*s' (it has %s)", int(tl), t, int(fl), f, int(b.name_len), b.name,
                      callback_list(ctx, sig));
    }
    if (!method_callbacks(ctx, generated, sig)) failed = true;
    // The source call's arguments are checked in place of the generated ones, so errors inside
    // them still come out without going through the generated call.
    if (failed) return poison_after_args(ctx, source);
    RType r = check_expr(ctx, generated);
    if (r.kind == RT_ERROR) return r;
    freeze_readonly_args(ctx, source, sig);
    // Without errors the node becomes the generated call in place, so later passes see an ordinary
    // call. The copy overwrites the position too, so it is saved first and put back.
    if (!ctx->had_error) {
        SrcPos pos = e->pos;
        *e = *generated;
        e->pos = pos;
    }
    return r;
}
