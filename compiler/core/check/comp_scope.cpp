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

// What pushing a component's members takes, kept from the first push: each member's type and
// component, each method's and setter's table entry (-1: none), each event's "__fire_" name
// and parameter types.
struct TcMemberCache {
    RType *prop_types;
    AstComponent **prop_comps;
    RType *var_types;
    AstComponent **var_comps;
    i32 *method_at;
    i32 *setter_at;
    const char **fire_names;
    RType **event_params;
};

namespace {

// The table entry of a component the module declares itself, whose cache is kept there; -1
// for a stub, or when the cache is not kept (facts and completion see every resolution).
i32 cache_slot(TcContext *ctx, const AstComponent *c) {
    if (!ctx->diag || tc_facts_armed(ctx) || c->stub_origin || ctx->component_homes_lost) return -1;
    u32 at;
    if (!ptr_map_get(&ctx->component_homes, c, &at) || at >= ctx->component_count || ctx->components[at].comp != c)
        return -1;
    return i32(at);
}

template <typename T>
bool room(TcContext *ctx, T **out, u32 n) {
    *out = n ? vesk_arena_new_array<T>(ctx->arena, n) : nullptr;
    return !n || *out;
}

// The member types and entries of the component, resolved and found once; null when the arena
// refuses (the members are then pushed from the declaration).
TcMemberCache *build_cache(TcContext *ctx, AstComponent *c) {
    TcMemberCache *mc = vesk_arena_new<TcMemberCache>(ctx->arena);
    u32 props = c->props ? c->prop_count : 0, vars = c->vars ? c->var_count : 0, events = c->events ? c->event_count : 0;
    u32 methods = 0;
    for (const AstFn *m = c->methods; m; m = m->next) methods++;
    if (!mc || !room(ctx, &mc->prop_types, props) || !room(ctx, &mc->prop_comps, props) || !room(ctx, &mc->var_types, vars) ||
        !room(ctx, &mc->var_comps, vars) || !room(ctx, &mc->method_at, methods) || !room(ctx, &mc->setter_at, vars) ||
        !room(ctx, &mc->fire_names, events) || !room(ctx, &mc->event_params, events))
        return nullptr;
    for (u32 k = 0; k < props; k++) {
        mc->prop_types[k] = resolve_type_ref(ctx, c->props[k].type);
        mc->prop_comps[k] = component_of_type_ref(ctx, c->props[k].type);
    }
    for (u32 k = 0; k < vars; k++) {
        mc->var_types[k] = resolve_type_ref(ctx, c->vars[k].type);
        mc->var_comps[k] = component_of_type_ref(ctx, c->vars[k].type);
    }
    u32 i = 0;
    for (const AstFn *m = c->methods; m; m = m->next, i++)
        mc->method_at[i] = member_fn_entry(ctx, c, "__", m->name, m->name_len, [m](const TcFnEntry &en) { return is_method_entry(en, m); });
    for (u32 k = 0; k < vars; k++)
        mc->setter_at[k] = member_fn_entry(ctx, c, "__set_", c->vars[k].name, c->vars[k].name_len,
                                           [c, k](const TcFnEntry &en) { return is_setter_entry(en, c, k); });
    for (u32 k = 0; k < events; k++) {
        const AstEvent &e = c->events[k];
        mc->fire_names[k] = tc_join(ctx, "__fire_", e.name, e.name_len, "");
        RType *params = e.param_count ? vesk_arena_new_array<RType>(ctx->arena, e.param_count) : nullptr;
        if (!mc->fire_names[k] || (e.param_count && !params)) return nullptr;
        for (u32 p = 0; p < e.param_count; p++) params[p] = resolve_type_ref(ctx, e.params[p].type);
        mc->event_params[k] = params;
    }
    return mc;
}

// The component's cache, made at its first push; null when none is kept.
const TcMemberCache *member_cache(TcContext *ctx, AstComponent *c) {
    i32 at = cache_slot(ctx, c);
    if (at < 0) return nullptr;
    if (!ctx->member_caches && !(ctx->member_caches = vesk_arena_new_array<TcMemberCache *>(ctx->arena, ctx->component_count)))
        return nullptr;
    TcMemberCache *&mc = ctx->member_caches[at];
    if (!mc) mc = build_cache(ctx, c);
    return mc;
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
    const TcMemberCache *mc = member_cache(ctx, c);
    member(ctx, "__self", 6, rtype_component(component_home(c)), 0, 0, 0, c, nullptr, 0, &full);
    for (u32 k = 0; c->props && k < c->prop_count; k++) {
        const AstProp &p = c->props[k];
        member(ctx, p.name, p.name_len, mc ? mc->prop_types[k] : resolve_type_ref(ctx, p.type), 0, 1, READONLY_PROP,
               mc ? mc->prop_comps[k] : component_of_type_ref(ctx, p.type), nullptr, 0, &full);
    }
    for (u32 k = 0; c->vars && k < c->var_count; k++) {
        const AstCompVar &v = c->vars[k];
        member(ctx, v.name, v.name_len, mc ? mc->var_types[k] : resolve_type_ref(ctx, v.type), 1, 0, 0,
               mc ? mc->var_comps[k] : component_of_type_ref(ctx, v.type), nullptr, 0, &full);
    }
    for (u32 k = 0; c->states && k < c->state_count; k++)
        member(ctx, c->states[k].name, c->states[k].name_len, rtype_of(RT_BOOL), 1, 0, 0, nullptr, nullptr, 0, &full);
    u32 i = 0;
    for (const AstFn *m = c->methods; m; m = m->next, i++) {
        i32 at = mc ? mc->method_at[i]
                    : member_fn_entry(ctx, c, "__", m->name, m->name_len, [m](const TcFnEntry &en) { return is_method_entry(en, m); });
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
        i32 at = mc ? mc->setter_at[k]
                    : member_fn_entry(ctx, c, "__set_", c->vars[k].name, c->vars[k].name_len,
                                      [c, k](const TcFnEntry &en) { return is_setter_entry(en, c, k); });
        if (at < 0) continue;
        const TcFnEntry &en = ctx->fns[at];
        static const RType kVoid = rtype_of(RT_VOID);
        member(ctx, en.name + c->name_len + 2, en.name_len - c->name_len - 2, fn_ptr(ctx, en.param_types + 1, 1, &kVoid), 0, 0,
               0, nullptr, c, u32(at) + 1, &full);
    }
    for (u32 k = 0; c->events && k < c->event_count; k++) {
        const AstEvent &e = c->events[k];
        const char *name = mc ? mc->fire_names[k] : tc_join(ctx, "__fire_", e.name, e.name_len, "");
        RType *params = mc ? mc->event_params[k] : e.param_count ? vesk_arena_new_array<RType>(ctx->arena, e.param_count) : nullptr;
        if (!name || (e.param_count && !params)) {
            tc_error(ctx, e.pos, vesk_arena_oom_message());
            continue;
        }
        if (!mc)
            for (u32 p = 0; p < e.param_count; p++) params[p] = resolve_type_ref(ctx, e.params[p].type);
        member(ctx, name, u32(__builtin_strlen(name)), fn_ptr(ctx, params, e.param_count, nullptr), 0, 0, 0, nullptr, nullptr, 0,
               &full);
    }
}

void check_component_methods(TcContext *ctx) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        if (component_is_stub(c)) continue;
        ctx->component = c;
        const TcMemberCache *mc = member_cache(ctx, c);
        u32 i = 0;
        for (AstFn *m = c->methods; m; m = m->next, i++) {
            // The members are pushed once for every method (again after a check that cut them).
            if (ctx->scope_kept_of != c) {
                tc_scope_cut(ctx, 0);
                push_component_scope(ctx, c);
                ctx->scope_kept = ctx->scope_count;
                ctx->scope_kept_of = ctx->scope_count ? c : nullptr;
                ctx->kept_rows_reported = 0;
            }
            i32 at = mc ? mc->method_at[i]
                        : member_fn_entry(ctx, c, "__", m->name, m->name_len, [m](const TcFnEntry &en) { return is_method_entry(en, m); });
            check_function_entry(ctx, m, at >= 0 ? &ctx->fns[at] : nullptr);
        }
        ctx->scope_kept_of = nullptr;
        ctx->scope_kept = 0;
    }
    ctx->component = nullptr;
}
