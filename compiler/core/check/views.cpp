// A component's view tree against the components the module sees, and the initial values of
// components: prop defaults and var initialisers, checked with the component's members in
// scope.
#include "check/views.h"

#include <cstdio>
#include <cstring>

#include "check/comp_scope.h"
#include "check/completion.h"
#include "check/components.h"
#include "check/expr.h"
#include "check/facts.h"
#include "check/function.h"
#include "check/literals.h"
#include "check/loops.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/threads.h"
#include "check/variants.h"

namespace {

// The list pointer is tested along with the count, as a component may have no list. The component
// itself must not be null, unlike in has_slot.
const AstEvent *event_named(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c->events && k < c->event_count; k++)
        if (same_text(c->events[k].name, c->events[k].name_len, name, len)) return &c->events[k];
    return nullptr;
}

bool has_slot(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c && c->slots && k < c->slot_count; k++)
        if (same_text(c->slots[k].name, c->slots[k].name_len, name, len)) return true;
    return false;
}

// Callback for check_required_props: user must be the AstViewNode of the instance being checked.
// It tells whether the node writes the name, not whether the value is valid.
bool node_sets(const void *user, const char *name, u32 len) {
    const AstViewNode *n = static_cast<const AstViewNode *>(user);
    for (u32 k = 0; n->instance.props && k < n->instance.prop_count; k++)
        if (same_text(n->instance.props[k].name, n->instance.props[k].name_len, name, len)) return true;
    return false;
}

// A function bound to a function-pointer prop.
void bind_function(TcContext *ctx, const AstProp &prop, const RType &p, AstExpr *v, AstComponent *current) {
    int pn = int(prop.name_len);
    // A null literal is accepted for any function-pointer prop.
    if (v->kind == EXPR_NULL) return;
    if (v->kind == EXPR_FIELD) {
        // A qualified m.f is tried as an imported function first; only on a miss is the import
        // asked why the member can't be used. A field access on anything but an import falls
        // through to the "bind a function by name" error.
        i32 at = find_module_fn(ctx, v);
        if (at >= 0) {
            RType t = fn_value_type(ctx, ctx->fns[at]);
            if (!type_assignable(p, t))
                tc_errorf(ctx, v->pos, "prop '%.*s' is '%s', got '%s'%s", pn, prop.name, rtype_name(ctx, p), rtype_name(ctx, t),
                          mismatch_hint(ctx, p, t));
            return;
        }
        if (report_module_member(ctx, v)) return;
    }
    if (v->kind != EXPR_IDENT) {
        tc_errorf(ctx, v->pos, "prop '%.*s' is '%s'; bind a function by name", pn, prop.name, rtype_name(ctx, p));
        return;
    }
    const char *name = v->ident.name;
    u32 len = v->ident.name_len;
    // The name is resolved here by hand, and the first hit wins: the current component's typed
    // props, then its typed vars, then module variables, then functions. A prop called `cb`
    // therefore hides a module function `cb`.
    RType found{};
    bool have = false;
    for (u32 k = 0; current && current->props && k < current->prop_count && !have; k++)
        if (current->props[k].type && same_text(current->props[k].name, current->props[k].name_len, name, len))
            found = resolve_type_ref(ctx, current->props[k].type), have = true;
    for (u32 k = 0; current && current->vars && k < current->var_count && !have; k++)
        if (current->vars[k].type && same_text(current->vars[k].name, current->vars[k].name_len, name, len))
            found = resolve_type_ref(ctx, current->vars[k].type), have = true;
    if (!have)
        if (TcGlobalEntry *g = find_global(ctx, name, len)) found = g->type, have = true;
    // Walks from the end, so the entry added last wins when two share a name. Methods are passed
    // over, since a plain function value carries no receiver.
    for (u32 i = ctx->fn_count; i > 0 && !have; i--) {
        const TcFnEntry &en = ctx->fns[i - 1];
        if (!en.has_receiver && same_text(en.name, en.name_len, name, len)) found = fn_value_type(ctx, en), have = true;
    }
    if (have) {
        // A type that already failed to resolve stays quiet here, so one mistake doesn't produce a
        // second error.
        if (found.kind != RT_ERROR && !type_assignable(p, found))
            tc_errorf(ctx, v->pos, "prop '%.*s' is '%s', got '%s'%s%s", pn, prop.name, rtype_name(ctx, p), rtype_name(ctx, found),
                      mismatch_hint(ctx, p, found), int_ptr_hint(p, found));
        return;
    }
    // Methods are looked at only after everything else has failed, and just to choose the clearer
    // of two errors; a method is never accepted as the value.
    bool is_method = false;
    for (const AstFn *m = current ? current->methods : nullptr; m && !is_method; m = m->next)
        is_method = same_text(m->name, m->name_len, name, len);
    if (is_method)
        tc_errorf(ctx, v->pos,
                  "'%.*s' is a method of component %.*s: it needs its instance, which a plain fn value (prop '%.*s') doesn't "
                  "carry; pass a module function, or bind the method to an event",
                  int(len), name, int(current->name_len), current->name, pn, prop.name);
    else
        tc_errorf(ctx, v->pos, "undefined function '%.*s' for prop '%.*s'", int(len), name, pn, prop.name);
}

// An instance whose component the module does not see.
void unknown_component(TcContext *ctx, const AstViewNode *n) {
    const char *t = n->instance.type;
    u32 len = n->instance.type_len;
    // Splits at the first dot, because the head has to be an import's local name; the rest may
    // contain further dots.
    const char *dot = static_cast<const char *>(std::memchr(t, '.', len));
    if (dot) {
        u32 head = u32(dot - t);
        const AstImport *imp = find_import_alias(ctx, t, head);
        const char *rest = dot + 1;
        u32 rest_len = len - head - 1;
        if (imp && imp->host && imp->module) {
            char name[300];
            // A host module can explain a missing component through a string constant: for
            // `h.Frame` the constant "__noscript_Frame" holds the reason shown. snprintf returns
            // the full length needed, so a name too long for the buffer is skipped rather than
            // looked up cut short.
            if (std::snprintf(name, sizeof name, "__noscript_%.*s", int(rest_len), rest) < int(sizeof name)) {
                for (const AstConst *c = imp->module->consts; c; c = c->next) {
                    if (!text_is(c->name, c->name_len, name) || !c->init || c->init->kind != EXPR_STRING) continue;
                    tc_errorf(ctx, n->pos, "%.*s is not available to scripts: %.*s", int(len), t, int(c->init->string_lit.text_len),
                              c->init->string_lit.text);
                    return;
                }
            }
        }
        // For `a.b.C` with `a` an import, the error names the missing middle part: module 'a' has
        // no 'b'. When `a` is not an import, the general message below is used.
        const char *second = static_cast<const char *>(std::memchr(rest, '.', rest_len));
        if (second && imp) {
            tc_errorf(ctx, n->pos, "module '%.*s' has no '%.*s'", int(head), t, int(second - rest), rest);
            return;
        }
    }
    tc_errorf(ctx, n->pos, "unknown component '%.*s' in view tree", int(len), t);
}

// The node names its component, through an import's name when qualified, and the props and
// events it sets; all at the node, which is where the names are written.
void node_facts(TcContext *ctx, const AstViewNode *n, const AstComponent *c) {
    // Facts serve symbol recording only, so the whole walk is skipped when that is off.
    if (!sym_on(ctx)) return;
    const char *t = n->instance.type;
    u32 len = n->instance.type_len;
    if (const char *dot = static_cast<const char *>(std::memchr(t, '.', len)))
        if (const AstImport *imp = find_import_alias(ctx, t, u32(dot - t))) sym_module(ctx, t, u32(dot - t), n->pos, imp, 0);
    sym_component(ctx, t, len, n->pos, c, 0);
    for (u32 k = 0; n->instance.props && k < n->instance.prop_count; k++) {
        const AstViewProp &vp = n->instance.props[k];
        // Names that are neither an event nor a prop record nothing; check_instance reports them.
        if (event_named(c, vp.name, vp.name_len) || find_prop_in_component(c, vp.name, vp.name_len))
            sym_comp_member(ctx, c, vp.name, vp.name_len, n->pos, 0);
    }
}

void check_instance(TcContext *ctx, AstViewNode *n, AstComponent *current, bool in_for) {
    // With no component found there is nothing to check props against, so the node gets one error
    // and its props, fills and children are not visited.
    i32 at = find_component(ctx, n->instance.type, n->instance.type_len);
    if (at < 0) {
        unknown_component(ctx, n);
        return;
    }
    AstComponent *c = ctx->components[at].comp;
    int cn = int(n->instance.type_len);
    node_facts(ctx, n, c);
    for (u32 k = 0; n->instance.props && k < n->instance.prop_count; k++) {
        AstViewProp &vp = n->instance.props[k];
        // `key` is handled before events and props because it belongs to the loop and not to the
        // component; check_components refuses a prop of that name.
        if (text_is(vp.name, vp.name_len, "key")) {
            if (!in_for) tc_error(ctx, n->pos, "'key:' is only allowed on the component directly inside a view 'for' loop");
            else if (vp.value) check_expr(ctx, vp.value);
            continue;
        }
        // Events are matched before props, so an event wins if both share a name.
        if (const AstEvent *e = event_named(c, vp.name, vp.name_len)) {
            check_event_binding(ctx, e, vp.value, n->pos, current);
            continue;
        }
        const AstProp *prop = find_prop_in_component(c, vp.name, vp.name_len);
        if (!prop) {
            tc_errorf(ctx, n->pos, "unknown prop '%.*s' in %.*s", int(vp.name_len), vp.name, cn, n->instance.type);
            // The value is still looked at although no prop gives it an expected type.
            if (vp.value) probe_type(ctx, vp.value);
            continue;
        }
        // A prop without a written type becomes poison, which is not RT_FN_PTR and so takes the
        // ordinary value check.
        RType p = prop->type ? resolve_type_ref(ctx, prop->type) : rtype_poison();
        if (p.kind != RT_FN_PTR) check_prop_value(ctx, prop, vp.value);
        else if (vp.value) bind_function(ctx, *prop, p, vp.value, current);
    }
    // Runs after the written props have been checked, and asks node_sets about each name it needs,
    // with this node as the user data.
    check_required_props(ctx, c, n->pos, node_sets, n);
    // The content of a fill is checked even when the slot is unknown, so errors inside it still
    // show. It is checked against `current`, the component whose view contains the text, and not
    // against the component being instantiated.
    for (u32 k = 0; n->instance.fills && k < n->instance.fill_count; k++) {
        AstViewFill &f = n->instance.fills[k];
        if (!has_slot(c, f.name, f.name_len))
            tc_errorf(ctx, n->pos, "unknown slot name in component: %.*s declares no slot '%.*s'", cn, n->instance.type,
                      int(f.name_len), f.name);
        check_view_node(ctx, f.children, current, false);
    }
    // Passing false ends the loop context: in `for { A { B } }`, A may carry a `key` and B may
    // not.
    check_view_node(ctx, n->instance.children, current, false);
}

}  // namespace

void check_view_node(TcContext *ctx, AstViewNode *n, AstComponent *current, bool in_for) {
    // Siblings share in_for, so each instance at the top level of a loop body may have a `key`.
    // Both branches of an `if` get false, so an instance inside an `if` within a loop may not.
    for (; n; n = n->next) {
        cmp_view(ctx, n, current);
        switch (n->kind) {
        case VIEW_INSTANCE: check_instance(ctx, n, current, in_for); break;
        case VIEW_IF:
            if (n->view_if.cond) {
                RType t = check_expr(ctx, n->view_if.cond);
                if (t.kind != RT_BOOL && t.kind != RT_ERROR)
                    tc_errorf(ctx, n->view_if.cond->pos, "condition must be bool, got '%s'", rtype_name(ctx, t));
            }
            check_view_node(ctx, n->view_if.then, current, false);
            check_view_node(ctx, n->view_if.else_, current, false);
            break;
        case VIEW_FOR: {
            // The iterable is checked before the loop variable is pushed, so it can't refer to the
            // variable it defines.
            RType it = check_loop_iterable(ctx, n->view_for.iterable);
            // A failed iterable hands its error type on to the variable, instead of an element
            // type being asked of it.
            RType var = it.kind == RT_ERROR ? it : for_var_type_ex(ctx, it, nullptr);
            u32 before = ctx->scope_count;
            TcScopeRow row{};
            row.name = n->view_for.var;
            row.name_len = n->view_for.var_len;
            row.type = var;
            row.readonly_reason = READONLY_LOOP_VAR;
            row.declared = 1;
            // A line of 0 means the variable has no position of its own, so the node's is used.
            row.decl_pos = n->view_for.var_at.line ? n->view_for.var_at : n->pos;
            sym_value(ctx, FACT_LOOP_VAR, row.name, row.name_len, row.decl_pos, var, 0);
            tc_scope_push(ctx, row);
            check_view_node(ctx, n->view_for.body, current, true);
            // Cuts back to the count taken before the push, which removes the loop variable along
            // with anything the body left behind; siblings after the loop can't see it.
            tc_scope_cut(ctx, before);
            break;
        }
        case VIEW_SLOT_REF:
            sym_comp_member(ctx, current, n->slot_ref.name, n->slot_ref.name_len, n->pos, 0);
            // `current` may be null; has_slot then answers false and the message prints an empty
            // component name.
            if (!has_slot(current, n->slot_ref.name, n->slot_ref.name_len))
                tc_errorf(ctx, n->pos,
                          "unknown slot '%.*s': component '%.*s' declares no slot of that name (a bare name followed by ';' "
                          "in a view tree is a slot reference)",
                          int(n->slot_ref.name_len), n->slot_ref.name, current ? int(current->name_len) : 0,
                          current ? current->name : "");
            break;
        default: break;
        }
    }
}

namespace {

// Starts from an empty scope, discarding all rows and narrowings, so it must not be called while
// an outer scope is still needed. Each call is paired with leave, except that a second enter may
// replace the first.
void enter(TcContext *ctx, AstComponent *c) {
    tc_scope_cut(ctx, 0);
    ctx->narrowing_count = 0;
    ctx->component = c;
    push_component_scope(ctx, c);
}

// Clears the component as well as the rows, so code checked later doesn't see this component's
// members.
void leave(TcContext *ctx) {
    ctx->component = nullptr;
    tc_scope_cut(ctx, 0);
}

const char *var_subject(TcContext *ctx, const AstCompVar &v) {
    // Gives the quoted name used as the subject of an error, clipped to 80 bytes, with a fixed
    // text when the join fails.
    const char *s = tc_join(ctx, "'", v.name, v.name_len > 80 ? 80 : v.name_len, "'");
    return s ? s : "type error";
}

void initial_values(TcContext *ctx, AstComponent *c) {
    for (u32 k = 0; c->props && k < c->prop_count; k++)
        if (c->props[k].default_) check_prop_value(ctx, &c->props[k], c->props[k].default_);
    for (u32 k = 0; c->vars && k < c->var_count; k++) {
        const AstCompVar &v = c->vars[k];
        // Needs both sides to compare: a var with only a type or only an initial value is skipped.
        if (!v.type || !v.init) continue;
        RType value = check_expr(ctx, v.init);
        RType t = resolve_type_ref(ctx, v.type);
        // A string given to a pointer that can't take it has its own report, and `continue` keeps
        // the general check from reporting the same mismatch again.
        if (t.kind == RT_PTR && value.kind == RT_STRING && !type_assignable(t, value)) {
            tc_report_cstring(ctx, v.init->pos, t, value);
            continue;
        }
        if (t.kind == RT_ERROR || value.kind == RT_ERROR) continue;
        // The general check runs only if tc_report_const found nothing to report, so a value gets
        // one error and not two.
        if (!tc_report_const(ctx, v.init->pos, t, value)) check_init_value(ctx, v.init->pos, var_subject(ctx, v), t, value, v.init);
    }
}

}  // namespace

void check_components(TcContext *ctx) {
    for (AstComponent *c = ctx->module->components; c; c = c->next) {
        // Runs for each component in the list, stubs included, before the scope is set up.
        for (u32 k = 0; c->props && k < c->prop_count; k++)
            if (text_is(c->props[k].name, c->props[k].name_len, "key"))
                tc_error(ctx, c->pos, "'key' is reserved for list reconciliation");
        // Finds out whether any default or initial value exists, so that a component with neither
        // a value nor a view never pays for a scope.
        bool values = false;
        for (u32 k = 0; c->props && k < c->prop_count && !values; k++) values = c->props[k].default_ != nullptr;
        for (u32 k = 0; c->vars && k < c->var_count && !values; k++) values = c->vars[k].init != nullptr;
        // Initial values are checked only for components that are not stubs and have no dot in
        // their name; the view check below doesn't depend on this.
        bool own = !component_is_stub(c) && !std::memchr(c->name, '.', c->name_len);
        // The members are pushed once for the initial values and the view both.
        u32 rows = 0;
        bool entered = false;
        if (own && values) {
            enter(ctx, c);
            rows = ctx->scope_count;
            entered = true;
            initial_values(ctx, c);
        }
        if (c->view) {
            // Keeps the member rows and drops what the initial values left: with 5 member rows and
            // 7 now, the cut goes back to 5. If fewer than 5 remain, the members are no longer
            // complete and the scope is rebuilt.
            if (entered && ctx->scope_count >= rows) {
                tc_scope_cut(ctx, rows);
                // Narrowings gained while checking initial values must not carry over into the
                // view.
                ctx->narrowing_count = 0;
            } else {
                enter(ctx, c);
                entered = true;
            }
            check_view_node(ctx, c->view, c, false);
        }
        // A component that had neither values to check nor a view was never entered, so there is
        // nothing to undo.
        if (entered) leave(ctx);
    }
}
