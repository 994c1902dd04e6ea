#include "check/comp_scope.h"

#include "check/function.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"

namespace {

// A member row: not declared, so a local may take its name.
void member(TcContext *ctx, const char *name, u32 len, const RType &type, u8 mutable_, u8 readonly, u8 reason,
            AstComponent *comp, AstComponent *method_of, u32 member_fn, bool *full) {
    if (*full) return;
    TcScopeRow row{};
    row.name = name;
    row.name_len = len;
    row.type = type;
    row.mutable_ = mutable_;
    row.readonly = readonly;
    row.readonly_reason = reason;
    row.comp = comp;
    row.method_of = method_of;
    row.member_fn = member_fn;
    if (tc_scope_push(ctx, row)) return;
    // The scope was sized for every member: a full table means the arena refused it.
    *full = true;
    tc_error(ctx, ctx->fn ? ctx->fn->pos : ctx->component->pos, vesk_arena_oom_message());
}

RType fn_ptr(TcContext *ctx, const RType *params, u32 count, const RType *result) {
    RType r = rtype_of(RT_FN_PTR);
    r.inner = params;
    r.param_count = params ? count : 0;
    r.result = result;
    (void)ctx;
    return r;
}

}  // namespace

void push_component_scope(TcContext *ctx, AstComponent *c) {
    bool full = false;
    member(ctx, "__self", 6, rtype_component(component_home(c)), 0, 0, 0, nullptr, nullptr, 0, &full);
    for (u32 k = 0; c->props && k < c->prop_count; k++) {
        const AstProp &p = c->props[k];
        member(ctx, p.name, p.name_len, resolve_type_ref(ctx, p.type), 0, 1, READONLY_PROP, component_of_type_ref(ctx, p.type),
               nullptr, 0, &full);
    }
    for (u32 k = 0; c->vars && k < c->var_count; k++) {
        const AstCompVar &v = c->vars[k];
        member(ctx, v.name, v.name_len, resolve_type_ref(ctx, v.type), 1, 0, 0, component_of_type_ref(ctx, v.type), nullptr, 0,
               &full);
    }
    for (u32 k = 0; c->states && k < c->state_count; k++)
        member(ctx, c->states[k].name, c->states[k].name_len, rtype_of(RT_BOOL), 1, 0, 0, nullptr, nullptr, 0, &full);
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &en = ctx->fns[i];
        if (!en.is_comp_method || !en.decl) continue;
        bool ours = false;
        for (const AstFn *m = c->methods; m && !ours; m = m->next) ours = m == en.decl;
        if (!ours) continue;
        // The method as its callers inside the component see it: self is passed for them.
        const RType *params = en.param_types && en.param_count > 1 ? en.param_types + 1 : nullptr;
        const RType *result = rtype_copy(ctx, en.result);
        member(ctx, en.decl->name, en.decl->name_len, fn_ptr(ctx, params, en.param_count - 1, result), 0, 0, 0, nullptr, c, 0,
               &full);
    }
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &en = ctx->fns[i];
        if (en.setter_of != c || en.decl || en.param_count != 2 || en.setter_var < 0 || u32(en.setter_var) >= c->var_count ||
            en.name_len <= c->name_len + 2)
            continue;
        static const RType kVoid = rtype_of(RT_VOID);
        member(ctx, en.name + c->name_len + 2, en.name_len - c->name_len - 2, fn_ptr(ctx, en.param_types + 1, 1, &kVoid), 0, 0,
               0, nullptr, c, i + 1, &full);
    }
    for (u32 k = 0; c->events && k < c->event_count; k++) {
        const AstEvent &e = c->events[k];
        const char *name = tc_fmt(ctx, "__fire_%.*s", int(e.name_len), e.name);
        RType *params = e.param_count ? vesk_arena_new_array<RType>(ctx->arena, e.param_count) : nullptr;
        if (!name || (e.param_count && !params)) {
            tc_error(ctx, e.pos, vesk_arena_oom_message());
            continue;
        }
        for (u32 p = 0; p < e.param_count; p++) params[p] = resolve_type_ref(ctx, e.params[p].type);
        member(ctx, name, u32(__builtin_strlen(name)), fn_ptr(ctx, params, e.param_count, nullptr), 0, 0, 0, nullptr, nullptr, 0,
               &full);
    }
}

void check_component_methods(TcContext *ctx) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        if (component_is_stub(c)) continue;
        ctx->component = c;
        for (AstFn *m = c->methods; m; m = m->next) {
            const TcFnEntry *entry = nullptr;
            for (u32 i = 0; i < ctx->fn_count && !entry; i++)
                if (ctx->fns[i].decl == m && ctx->fns[i].is_comp_method) entry = &ctx->fns[i];
            check_function_entry(ctx, m, entry);
        }
    }
    ctx->component = nullptr;
}
