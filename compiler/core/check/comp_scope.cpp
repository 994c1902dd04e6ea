#include "check/comp_scope.h"

#include <cstring>

#include "check/calls.h"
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

bool is_method_entry(const TcFnEntry &en, const AstFn *m) { return en.is_comp_method && en.decl == m; }

bool is_setter_entry(const TcFnEntry &en, const AstComponent *c, u32 var) {
    return en.setter_of == c && !en.decl && en.param_count == 2 && en.setter_var == i32(var) && en.name_len > c->name_len + 2;
}

// The table position of a component's member function "<C>__<name>": found through the name
// index, and by a walk of the table only when a module function of the same name came first.
template <typename Ours>
i32 member_fn_entry(const TcContext *ctx, const AstComponent *c, const char *mid, const char *name, u32 len, Ours ours) {
    char joined[256];
    u32 mid_len = u32(std::strlen(mid));
    if (u64(c->name_len) + mid_len + len <= sizeof joined) {
        std::memcpy(joined, c->name, c->name_len);
        std::memcpy(joined + c->name_len, mid, mid_len);
        std::memcpy(joined + c->name_len + mid_len, name, len);
        i32 at = find_fn(ctx, joined, c->name_len + mid_len + len);
        if (at >= 0 && ours(ctx->fns[at])) return at;
    }
    for (u32 i = 0; i < ctx->fn_count; i++)
        if (ours(ctx->fns[i])) return i32(i);
    return -1;
}

}  // namespace

static void push_members(TcContext *ctx, AstComponent *c);

void push_component_scope(TcContext *ctx, AstComponent *c) {
    // Each method and the view push the scope again; the member types' facts come from the
    // declaration rules, which resolve them once.
    u8 muted = ctx->facts_muted;
    ctx->facts_muted = 1;
    push_members(ctx, c);
    ctx->facts_muted = muted;
}

static void push_members(TcContext *ctx, AstComponent *c) {
    bool full = false;
    member(ctx, "__self", 6, rtype_component(component_home(c)), 0, 0, 0, c, nullptr, 0, &full);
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
    for (const AstFn *m = c->methods; m; m = m->next) {
        i32 at = member_fn_entry(ctx, c, "__", m->name, m->name_len, [m](const TcFnEntry &en) { return is_method_entry(en, m); });
        if (at < 0) continue;
        TcFnEntry &en = ctx->fns[at];
        // The method as its callers inside the component see it: self is passed for them.
        const RType *params = en.param_types && en.param_count > 1 ? en.param_types + 1 : nullptr;
        if (!en.member_result || std::memcmp(en.member_result, &en.result, sizeof(RType)) != 0)
            en.member_result = rtype_copy(ctx, en.result);
        const RType *result = en.member_result;
        member(ctx, en.decl->name, en.decl->name_len, fn_ptr(ctx, params, en.param_count - 1, result), 0, 0, 0, nullptr, c, 0,
               &full);
    }
    for (u32 k = 0; c->vars && k < c->var_count; k++) {
        i32 at = member_fn_entry(ctx, c, "__set_", c->vars[k].name, c->vars[k].name_len,
                                 [c, k](const TcFnEntry &en) { return is_setter_entry(en, c, k); });
        if (at < 0) continue;
        const TcFnEntry &en = ctx->fns[at];
        static const RType kVoid = rtype_of(RT_VOID);
        member(ctx, en.name + c->name_len + 2, en.name_len - c->name_len - 2, fn_ptr(ctx, en.param_types + 1, 1, &kVoid), 0, 0,
               0, nullptr, c, u32(at) + 1, &full);
    }
    for (u32 k = 0; c->events && k < c->event_count; k++) {
        const AstEvent &e = c->events[k];
        const char *name = tc_join(ctx, "__fire_", e.name, e.name_len, "");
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
            // The members are pushed once for every method (again after a check that cut them).
            if (ctx->scope_kept_of != c) {
                tc_scope_cut(ctx, 0);
                push_component_scope(ctx, c);
                ctx->scope_kept = ctx->scope_count;
                ctx->scope_kept_of = ctx->scope_count ? c : nullptr;
                ctx->kept_rows_reported = 0;
            }
            i32 at = member_fn_entry(ctx, c, "__", m->name, m->name_len, [m](const TcFnEntry &en) { return is_method_entry(en, m); });
            check_function_entry(ctx, m, at >= 0 ? &ctx->fns[at] : nullptr);
        }
        ctx->scope_kept_of = nullptr;
        ctx->scope_kept = 0;
    }
    ctx->component = nullptr;
}
