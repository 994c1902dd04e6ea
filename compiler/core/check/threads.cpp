/*
 * Checks the points where expressions meet threads and events, and reports errors through the
 * context rather than through results. Uses of mutable module variables are stored on the function
 * being checked, one record per name, and the thread-reach search walks those records later, so it
 * must run after the bodies are checked. A fire is matched by parameter types to a function and
 * its call node is rewritten to name it. A binding is judged by building a fn type from the event
 * and another from the handler, then comparing the two.
 */
#include "check/threads.h"

#include <cstdio>
#include <cstring>

#include "check/assign.h"
#include "check/completion.h"
#include "check/expr.h"
#include "check/facts.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/variants.h"
#include "front/threads.h"

namespace {

// A function's list of module variables used is searched along while it is this short, and
// through an index past it: a function reading many variables took time that grew with the
// square of their number.
constexpr u32 kUseScan = 16;

// The index over f's list: built again when it was kept for another function or lost step
// with the list (it was full); null when the arena refuses.
NameIndex *use_index(TcContext *ctx, AstFn *f) {
    NameIndex *ix = &ctx->use_index;
    if (ctx->use_index_fn == f && ix->slots && ix->count == f->global_use_count) return ix;
    // The owner is cleared before the rebuild, so a failed init cannot leave a half-built index
    // that the next call would take for f's.
    ctx->use_index_fn = nullptr;
    if (!name_index_init(ix, ctx->arena, f->global_use_count * 2)) return nullptr;
    for (u32 i = 0; i < f->global_use_count; i++) name_index_add(ix, f->globals_used[i], f->global_use_lens[i], i);
    ctx->use_index_fn = f;
    return ix;
}

// Past 16 names the index answers; if the arena refuses it, the linear scan below still gives the
// right answer, only slower.
bool already_used(TcContext *ctx, AstFn *f, const char *name, u32 len) {
    if (f->global_use_count > kUseScan)
        if (NameIndex *ix = use_index(ctx, f)) return name_index_find(ix, name, len) >= 0;
    for (u32 i = 0; i < f->global_use_count; i++)
        if (same_text(f->globals_used[i], f->global_use_lens[i], name, len)) return true;
    return false;
}

// Keeps the first use of each name: a later use of the same variable returns at once, so the notes
// of the reach report point at the first position. The names, lengths and positions are parallel
// arrays sharing one count and one capacity.
void record_use(TcContext *ctx, AstFn *f, SrcPos pos, const char *name, u32 len) {
    if (already_used(ctx, f, name, len)) return;
    if (f->global_use_count == f->global_use_cap) {
        // Capacity runs 4, 8, 16 and so on; the products below are taken in u64 so that doubling
        // cannot overflow them.
        u32 old = f->global_use_cap, cap = old ? old * 2 : 4;
        Arena *a = ctx->arena;
        // Each grown array is stored as soon as it exists, but the capacity changes only when all
        // three have grown. After a partial failure the old capacity still holds for every array,
        // and the next use tries again from there.
        void *names = vesk_arena_realloc(a, f->globals_used, u64(old) * sizeof(char *), u64(cap) * sizeof(char *), alignof(char *));
        if (names) f->globals_used = static_cast<const char **>(names);
        void *lens = names ? vesk_arena_realloc(a, f->global_use_lens, u64(old) * 4, u64(cap) * 4, alignof(u32)) : nullptr;
        if (lens) f->global_use_lens = static_cast<u32 *>(lens);
        void *at = lens ? vesk_arena_realloc(a, f->global_use_pos, u64(old) * sizeof(SrcPos), u64(cap) * sizeof(SrcPos),
                                             alignof(SrcPos))
                        : nullptr;
        if (!at) {
            tc_error(ctx, pos, vesk_arena_oom_message());
            return;
        }
        f->global_use_pos = static_cast<SrcPos *>(at);
        f->global_use_cap = cap;
    }
    // The record owns a terminated copy in the arena, so it doesn't depend on the caller's text.
    // It is made before the count goes up, so a refusal leaves no half-filled entry.
    char *copy = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(len) + 1, 1));
    if (!copy) {
        tc_error(ctx, pos, vesk_arena_oom_message());
        return;
    }
    std::memcpy(copy, name, len);
    copy[len] = 0;
    u32 i = f->global_use_count++;
    f->globals_used[i] = copy;
    f->global_use_lens[i] = len;
    f->global_use_pos[i] = pos;
    // A full index takes no more names: it is built larger at the next question.
    if (ctx->use_index_fn == f) name_index_add(&ctx->use_index, copy, len, i);
}

}  // namespace

// A use inside a thread's fn is both recorded and refused here; the reach search therefore skips
// the uses of a thread's own start function, which would otherwise be reported twice. Nothing is
// recorded or reported while facts are muted.
void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *name, u32 len) {
    if (!global || !global->mutable_ || ctx->facts_muted) return;
    if (ctx->fn) record_use(ctx, ctx->fn, pos, name, len);
    if (ctx->thread)
        tc_errorf(ctx, pos,
                  "thread '%.*s' cannot use module variable '%.*s': threads share no mutable state; give the thread its "
                  "own `var`, or pass the value as a parameter",
                  int(ctx->thread->name_len), ctx->thread->name, int(len), name);
}

namespace {

// Minus signs are looked through, so -1.5 counts as a literal just as 1.5 does.
bool float_literal(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_FLOAT;
}

// A float literal goes to an f32 or f64 parameter, also as an optional's or a fallible's value.
bool float_place(const RType &t) {
    // At most one fallible and then one optional is unwrapped, in that order: a fallible optional
    // f32 ends at f32, while an optional holding a fallible stops at the fallible and is no float
    // place.
    const RType *p = &t;
    if (p->kind == RT_FALLIBLE && p->inner) p = p->inner;
    if (p->kind == RT_OPTIONAL && p->inner) p = p->inner;
    return rtype_kind_is_float(p->kind);
}

// The arguments after the event, each checked.
void check_args(TcContext *ctx, AstExpr *call, u32 from, bool *poison) {
    for (u32 i = from; call->call.args && i < call->call.arg_count; i++) {
        RType t = check_expr(ctx, call->call.args[i]);
        if (poison && t.kind == RT_ERROR) *poison = true;
    }
}

// The fn type an event handler must have: the event's parameters and no result.
RType event_fn_type(TcContext *ctx, const AstEvent *e, bool *ok) {
    RType *params = e->param_count ? vesk_arena_new_array<RType>(ctx->arena, e->param_count) : nullptr;
    // Static because the returned type keeps a pointer to it after this function has ended.
    static const RType kVoid = rtype_of(RT_VOID);
    *ok = !e->param_count || params;
    for (u32 i = 0; params && i < e->param_count; i++) params[i] = resolve_type_ref(ctx, e->params[i].type);
    RType t = rtype_of(RT_FN_PTR);
    t.inner = params;
    t.param_count = params ? e->param_count : 0;
    t.result = &kVoid;
    return t;
}

}  // namespace

// Argument 0 is the event and must be present, since n is the argument count less one. The result
// is void on every path, errors included.
RType check_fire(TcContext *ctx, AstExpr *call) {
    AstExpr *event = call->call.args[0];
    RType e = check_expr(ctx, event);
    u32 n = call->call.arg_count - 1;
    if (e.kind == RT_FN_PTR && e.is_event && n == e.param_count) {
        for (u32 i = 0; i < n; i++) {
            AstExpr *arg = call->call.args[i + 1];
            RType a = check_expr(ctx, arg);
            const RType &p = e.inner[i];
            // An argument already in error is passed over without a second message. A float
            // literal has type f64, so without the literal case `1.5` for an f32 parameter would
            // have to pass the assignability test.
            if (a.kind == RT_ERROR || (a.kind == RT_F64 && float_literal(arg) && float_place(p)) ||
                value_assignable(ctx->module, p, a, arg))
                continue;
            char what[40];
            std::snprintf(what, sizeof what, "argument %u of the event", i + 1);
            if (!tc_report_narrowing(ctx, arg->pos, what, p, a, arg)) tc_error_type_mismatch(ctx, arg->pos, p, a, arg);
            return rtype_of(RT_VOID);
        }
        // The fire function is found by its types: its first parameter is left out and the rest
        // must equal the event's. An event of (i32, bool) has n = 2 and needs a function of 3
        // parameters whose last two are i32 and bool. The first match wins.
        for (u32 i = 0; i < ctx->fn_count; i++) {
            TcFnEntry &f = ctx->fns[i];
            if (f.name_len <= 14 || std::memcmp(f.name, "__thread_fire_", 14) != 0 || f.param_count != n + 1) continue;
            bool same = true;
            for (u32 k = 0; k < n && same; k++) same = types_equal(f.param_types[k + 1], e.inner[k]);
            if (!same) continue;
            // The call node is changed in place, so whatever reads the tree afterwards sees a
            // plain call of the function found.
            AstExpr *callee = call->call.callee;
            callee->ident.name = f.name;
            callee->ident.name_len = f.name_len;
            return rtype_of(RT_VOID);
        }
        tc_errorf(ctx, call->pos, "internal error: no fire function for '%s'", rtype_name(ctx, e));
        return rtype_of(RT_VOID);
    }
    // Only a wrong argument count gets here. The arguments are still checked for their own errors,
    // and if one has any, the count message is held back.
    if (e.kind == RT_FN_PTR && e.is_event) {
        bool poison = false;
        check_args(ctx, call, 1, &poison);
        if (poison) return rtype_of(RT_VOID);
        char count[32];
        if (!e.param_count) std::snprintf(count, sizeof count, "no arguments");
        else std::snprintf(count, sizeof count, "%u argument%s", e.param_count, e.param_count == 1 ? "" : "s");
        tc_errorf(ctx, call->pos, "'%s' takes %s, given %u", rtype_name(ctx, e), count, n);
        return rtype_of(RT_VOID);
    }
    if (e.kind != RT_ERROR) {
        // The name is read only from an identifier; any other expression prints as an empty name.
        bool named = event->kind == EXPR_IDENT;
        tc_errorf(ctx, event->pos,
                  "fire in a thread's fn fires an event: one the thread declares (`event on_x(...);`) or an event(...) "
                  "parameter; '%.*s' is a '%s'",
                  named ? int(event->ident.name_len) : 0, named ? event->ident.name : "", rtype_name(ctx, e));
    }
    check_args(ctx, call, 1, nullptr);
    return rtype_of(RT_VOID);
}

// Matches only the form x.f(...) where x is a plain identifier; false leaves the call to the
// caller's other checks.
bool check_thread_direction(TcContext *ctx, AstExpr *call) {
    const AstExpr *callee = call->call.callee;
    if (!callee || callee->kind != EXPR_FIELD) return false;
    const AstExpr *x = callee->field.object;
    if (!x || x->kind != EXPR_IDENT) return false;
    const char *name = x->ident.name;
    u32 len = x->ident.name_len;
    // A local or module variable named like a thread hides it, so the call is then not a thread
    // call.
    if (find_local(ctx, name, len) || find_global(ctx, name, len)) return false;
    const AstThread *t = vesk_thread_top(ctx->module, name, len);
    if (!t) return false;
    int tn = int(t->name_len), xn = int(len), fn = int(callee->field.name_len);
    const char *f = callee->field.name;
    if (ctx->thread)
        tc_errorf(ctx, call->pos,
                  "thread '%.*s' cannot call thread '%.*s': a thread calls only the threads nested in it, never sideways or "
                  "upward",
                  int(ctx->thread->name_len), ctx->thread->name, tn, t->name);
    else
        tc_errorf(ctx, call->pos, "'%.*s.%.*s' runs on thread '%.*s': call it async, `%.*s.%.*s(args) { on_done: handler }`", xn,
                  name, fn, f, tn, t->name, xn, name, fn, f);
    return true;
}

void check_event_binding(TcContext *ctx, const AstEvent *event, AstExpr *value, SrcPos pos, AstComponent *current) {
    int en = int(event->name_len);
    cmp_handler(ctx, event, value, current);
    if (!value) {
        tc_errorf(ctx, pos, "event binding '%.*s' must name a function", en, event->name);
        return;
    }
    sym_name_expr(ctx, value);
    char text[260];
    const TcFnEntry *handler = nullptr;
    bool method = false;
    if (value->kind == EXPR_FIELD && value->field.object && value->field.object->kind == EXPR_IDENT) {
        const AstExpr *m = value->field.object;
        std::snprintf(text, sizeof text, "%.*s.%.*s", int(m->ident.name_len), m->ident.name, int(value->field.name_len),
                      value->field.name);
        // The form m.f is looked up among module functions only, never among the component's
        // methods.
        i32 at = find_module_fn(ctx, value);
        if (at < 0) {
            if (!report_module_member(ctx, value))
                tc_errorf(ctx, value->pos, "event binding '%.*s' must name a function", en, event->name);
            return;
        }
        handler = &ctx->fns[at];
    } else if (value->kind == EXPR_IDENT) {
        const char *f = value->ident.name;
        u32 len = value->ident.name_len;
        std::snprintf(text, sizeof text, "%.*s", int(len), f);
        // The method is tried first, so it wins over a function of the same name: in component
        // Card, on_tap is sought as Card__on_tap. The bound keeps the joined name within the
        // buffer, as a cut name could match the wrong method; longer ones go straight to the plain
        // functions.
        if (current && u64(current->name_len) + 2 + len <= 256) {
            char full[260];
            std::snprintf(full, sizeof full, "%.*s__%.*s", int(current->name_len), current->name, int(len), f);
            for (u32 i = 0; i < ctx->fn_count && !handler; i++)
                if (ctx->fns[i].is_comp_method && same_text(ctx->fns[i].name, ctx->fns[i].name_len, full, u32(std::strlen(full))))
                    handler = &ctx->fns[i];
            method = handler != nullptr;
        }
        for (u32 i = 0; i < ctx->fn_count && !handler; i++)
            if (same_text(ctx->fns[i].name, ctx->fns[i].name_len, f, len)) handler = &ctx->fns[i];
        if (!handler) {
            tc_errorf(ctx, value->pos, "undefined handler function '%.*s' for event '%.*s'", int(len), f, en, event->name);
            return;
        }
    } else {
        tc_errorf(ctx, value->pos, "event binding '%.*s' must name a function", en, event->name);
        return;
    }
    bool ok;
    RType want = event_fn_type(ctx, event, &ok);
    if (!ok) return;
    // A method's first parameter is not the event's: one declared with 3 parameters is compared on
    // the last 2, and one with only that parameter counts as taking none.
    u32 skip = method ? 1 : 0;
    const RType *params = handler->param_types && handler->param_count > skip ? handler->param_types + skip : nullptr;
    u32 count = handler->param_count > skip ? handler->param_count - skip : 0;
    RType got = rtype_of(RT_FN_PTR);
    got.inner = params;
    got.param_count = params ? count : 0;
    got.result = rtype_copy(ctx, handler->result);
    if (!got.result) return;
    // Counts are compared first, so the loop never reads past the event's parameters.
    bool params_match = count == want.param_count;
    for (u32 i = 0; params_match && i < count; i++) params_match = types_match(params[i], want.inner[i], true);
    if (params_match && types_match(handler->result, rtype_of(RT_VOID), true)) return;
    // The order matters: once count and parameters match, only the result can be wrong. The last
    // test repeats the comparison with the flag off, which tells a difference in const from a real
    // one.
    const char *reason = count != want.param_count ? "parameter count differs"
                         : params_match           ? "a handler returns nothing"
                         : fn_types_match(got, want, false) ? "parameter types differ only in const"
                                                            : "parameter types differ";
    tc_errorf(ctx, value->pos, "event handler mismatch: '%s' is '%s', but event '%.*s' needs '%s' (%s)", text,
              fn_type_name(ctx, got.inner, got.param_count, got.result, false), en, event->name,
              fn_type_name(ctx, want.inner, want.param_count, want.result, false), reason);
}
