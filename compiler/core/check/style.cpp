// The type checker's style pass: styling a module with its style imports, its style consts and
// its rules.
#include "check/style.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/marks.h"
#include "check/names.h"
#include "check/report.h"
#include "check/style_parts.h"
#include "front/src_paths.h"

// Marks the styling as failed before delivering the message. The pass goes on afterwards, so one
// run can report several errors while vesk_style_module still answers false.
void s_error(StyleCtx *ctx, SrcPos pos, const char *fmt, ...) {
    ctx->failed = true;
    va_list ap;
    va_start(ap, fmt);
    tc_deliver_vformat(ctx->arena, ctx->diag, ctx->user, DIAG_ERROR, pos, 640, nullptr, fmt, ap);
    va_end(ap);
}

// Compares the whole name as written, alias prefix included, with this module's own list; the
// first match wins, and null means there is none.
AstComponent *style_component(const AstModule *m, const char *name, u32 len) {
    for (AstComponent *c = m->components; c; c = c->next)
        if (same_text(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

namespace {

// The arena refused a record of the pass: said once, the styling failed.
void out_of_memory(StyleCtx *ctx, SrcPos pos) {
    // The message is a ready one and the Diag lies on the stack, so reporting needs no formatting
    // in the arena that has just refused memory.
    ctx->failed = true;
    if (!ctx->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(ctx->arena, pos);
    d.message = vesk_arena_oom_message();
    ctx->diag(&d, ctx->user);
}

bool add_rule(StyleCtx *ctx, const StyleRule &rule) {
    if (ctx->rule_count == ctx->rule_cap) {
        // Room grows 16, 32, 64 and so on. The context takes the new array and capacity only once
        // the arena has granted them, so after a refusal the rules gathered so far remain usable.
        u32 cap = ctx->rule_cap ? ctx->rule_cap * 2 : 16;
        StyleRule *grown = static_cast<StyleRule *>(vesk_arena_realloc(
            ctx->arena, ctx->rules, u64(ctx->rule_cap) * sizeof(StyleRule), u64(cap) * sizeof(StyleRule), alignof(StyleRule)));
        if (!grown) {
            out_of_memory(ctx, SrcPos{});
            return false;
        }
        ctx->rules = grown;
        ctx->rule_cap = cap;
    }
    // A shallow copy: the selectors and props stay where the rule points, so they must live as
    // long as the rule set.
    ctx->rules[ctx->rule_count++] = rule;
    return true;
}

void style_imports(StyleCtx *ctx) {
    for (AstImport *i = ctx->module->imports; i; i = i->next) {
        if (!i->style) continue;
        // Without a resolver each style import counts as one that cannot be resolved.
        AstModule *from = ctx->resolve ? ctx->resolve(ctx->resolve_user, i) : nullptr;
        if (!from) {
            s_error(ctx, i->pos, "cannot resolve module path '%.*s'", int(i->path_len), i->path);
            continue;
        }
        if (!from->has_style) {
            s_error(ctx, i->pos, "module '%.*s' has no #style region", int(i->path_len), i->path);
            continue;
        }
        // The imported set already holds what that module imported itself, so rules arrive through
        // any number of steps. A module with no set yet adds nothing, and does so silently: it
        // must have been styled before this point.
        for (u32 k = 0; from->style_set && k < from->style_set->count; k++) add_rule(ctx, from->style_set->rules[k]);
    }
}

void style_consts(StyleCtx *ctx) {
    for (AstConst *c = ctx->module->consts; c; c = c->next) {
        if (!c->in_style) continue;
        if (!c->init) {
            s_error(ctx, c->pos, "'%.*s' has no value", int(c->name_len), c->name);
            continue;
        }
        StyleValue v;
        if (!style_fold(ctx, ctx->module, c->init, &v)) continue;
        StyleClass cls{STYLE_CLASS_OTHER, 0, nullptr};
        if (c->type) {
            cls = style_classify(ctx->module, c->type);
            // A declared nullable or enum type is handled as the catch-all class, so the value is
            // not matched as null or as an enum member.
            if (cls.code == STYLE_CLASS_NULLABLE || cls.code == STYLE_CLASS_ENUM) cls.code = STYLE_CLASS_OTHER;
            // A declared type judges the value; without one, the branch below turns away null and
            // enum values, which have no type of their own to go by.
            if (!style_value_fits(ctx, cls, v, "#style const", c->name, c->name_len, c->type, c->init->pos)) continue;
        } else if (v.kind == STYLE_NULL || v.kind == STYLE_ENUM) {
            s_error(ctx, c->init->pos, "a #style const is a number, bool, color or string");
            continue;
        }
        // The folded value replaces the initializer in the tree, so whoever reads the const
        // afterwards finds a plain literal instead of the expression.
        if (AstExpr *lit = style_value_expr(ctx->arena, v, cls, c->init->pos)) c->init = lit;
        else out_of_memory(ctx, c->init->pos);
    }
}

// Serves the error message only: it tells what a name is when it is not a prop, or null when the
// component has no such member.
const char *member_kind(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c->events && k < c->event_count; k++)
        if (same_text(c->events[k].name, c->events[k].name_len, name, len)) return "an event";
    for (u32 k = 0; c->slots && k < c->slot_count; k++)
        if (same_text(c->slots[k].name, c->slots[k].name_len, name, len)) return "a slot";
    for (u32 k = 0; c->states && k < c->state_count; k++)
        if (same_text(c->states[k].name, c->states[k].name_len, name, len)) return "a state flag";
    for (u32 k = 0; c->vars && k < c->var_count; k++)
        if (same_text(c->vars[k].name, c->vars[k].name_len, name, len)) return "a var";
    return nullptr;
}

bool has_state(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c->states && k < c->state_count; k++)
        if (same_text(c->states[k].name, c->states[k].name_len, name, len)) return true;
    return false;
}

// With two props of one name the first counts. The pointer leads into the component's own array.
const AstProp *first_prop(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c->props && k < c->prop_count; k++)
        if (same_text(c->props[k].name, c->props[k].name_len, name, len)) return &c->props[k];
    return nullptr;
}

// One prop of a rule for component c: its StyleProp, or false after reporting.
bool rule_prop(StyleCtx *ctx, const AstStyleRule *rule, const AstStyleProp *p, const AstComponent *c, StyleProp *out) {
    // Looks only at the props before p, so of two equal names the second is reported, at its own
    // position.
    for (const AstStyleProp *q = rule->props; q != p; q = q->next) {
        if (!same_text(q->name, q->name_len, p->name, p->name_len)) continue;
        s_error(ctx, p->pos, "prop '%.*s' is set twice in this rule", int(p->name_len), p->name);
        return false;
    }
    int cn = int(c->name_len);
    if (p->state && !has_state(c, p->state, p->state_len)) {
        s_error(ctx, p->pos, "':%.*s' is not a state of %.*s (a state selector names a `state` flag the component declares)",
                int(p->state_len), p->state, cn, c->name);
        return false;
    }
    const AstProp *prop = first_prop(c, p->name, p->name_len);
    if (!prop) {
        if (p->state) {
            // A state prop carries its state in its name: for `hover` and `hover_color` the skip
            // is 5 + 1 = 6, and the message shows `color`. A name too short for that is shown
            // whole.
            u32 skip = p->state_len + 1 <= p->name_len ? p->state_len + 1 : 0;
            s_error(ctx, p->pos,
                    "%.*s has no prop '%.*s' for ':%.*s { %.*s }': a component gives the look of a state as props named "
                    "<state>_<prop>",
                    cn, c->name, int(p->name_len), p->name, int(p->state_len), p->state, int(p->name_len - skip),
                    p->name + skip);
        } else if (const char *kind = member_kind(c, p->name, p->name_len)) {
            s_error(ctx, p->pos, "'%.*s' is %s of %.*s, not a prop: a style sets props", int(p->name_len), p->name, kind, cn,
                    c->name);
        } else {
            s_error(ctx, p->pos, "unknown prop '%.*s' in %.*s", int(p->name_len), p->name, cn, c->name);
        }
        return false;
    }
    StyleClass cls = style_classify(ctx->module, prop->type);
    if (cls.code == STYLE_CLASS_FN) {
        s_error(ctx, p->pos, "prop '%.*s' is a function: a style sets data, not behaviour (bind it at the instantiation)",
                int(p->name_len), p->name);
        return false;
    }
    StyleValue v;
    // Without a value that folds to a constant there is nothing to set, and the caller drops the
    // whole rule.
    if (!p->value || !style_fold(ctx, ctx->module, p->value, &v)) return false;
    SrcPos at = p->value->pos;
    if (!style_value_fits(ctx, cls, v, "prop", p->name, p->name_len, prop->type, at)) return false;
    *out = StyleProp{prop->name, prop->name_len, v, at};
    return true;
}

// Turns each rule of the module into a flat record: the chain of components it is nested in,
// outermost first, and its folded props.
void style_rules(StyleCtx *ctx) {
    for (const AstStyleRule *r = ctx->module->style_rules; r; r = r->next) {
        u32 depth = 0;
        for (const AstStyleRule *q = r; q; q = q->parent) depth++;
        StyleSelector *selectors = vesk_arena_new_array<StyleSelector>(ctx->arena, depth);
        if (!selectors) {
            out_of_memory(ctx, r->pos);
            continue;
        }
        const AstComponent *own = nullptr;
        bool ok = true;
        // The walk goes from the rule outwards while the array is filled from its end: at depth 3
        // the rule lands in slot 2, its parent in 1 and the outermost in 0.
        u32 at = depth;
        for (const AstStyleRule *q = r; q && ok; q = q->parent) {
            AstComponent *found = style_component(ctx->module, q->name, q->name_len);
            if (!found) {
                if (q == r)
                    s_error(ctx, r->pos, "unknown component '%.*s' in #style (a component of this module, or alias.Name of an imported one)",
                            int(r->name_len), r->name);
                else
                    ctx->failed = true;
                // An unknown outer name only marks the failure; the message is kept for the rule
                // whose own name is unknown, so nested rules do not repeat it.
                ok = false;
                break;
            }
            // Selectors name the home component, so an alias and a direct name that lead to the
            // same home give the same selector.
            const AstComponent *home = component_home(found);
            selectors[--at] = StyleSelector{home->pos, home->name, home->name_len};
            if (q == r) own = home;
        }
        if (!ok) continue;
        u32 count = 0;
        for (const AstStyleProp *p = r->props; p; p = p->next) count++;
        StyleProp *props = count ? vesk_arena_new_array<StyleProp>(ctx->arena, count) : nullptr;
        if (count && !props) {
            out_of_memory(ctx, r->pos);
            continue;
        }
        u32 k = 0;
        // Every prop is checked even after one has failed, so each gets its own report; the rule
        // is added only when all of them passed.
        for (const AstStyleProp *p = r->props; p; p = p->next)
            if (!rule_prop(ctx, r, p, own, &props[k++])) ok = false;
        if (ok) add_rule(ctx, StyleRule{selectors, depth, props, count});
    }
}

}  // namespace

bool vesk_style_module(Arena *arena, AstModule *module, StyleImportFn resolve, void *resolve_user, DiagFn diag,
                       void *user) {
    // Set before any work, so a second call returns at once. It answers true even if the first
    // call failed, so only the first answer tells of a failure.
    if (!module || module->styles_applied) return true;
    module->styles_applied = 1;
    // A module without a style region gets no rule set, and its style imports are not looked at.
    if (!module->has_style) return true;
    StyleCtx ctx{arena, module, resolve, resolve_user, diag, user, false, nullptr, 0, 0};
    // The order matters: imported rules stand before the module's own in the set, and consts are
    // folded to literals before the rules that may use them.
    style_imports(&ctx);
    style_consts(&ctx);
    style_rules(&ctx);
    StyleRuleSet *set = vesk_arena_new<StyleRuleSet>(arena);
    if (!set) {
        out_of_memory(&ctx, SrcPos{});
        return false;
    }
    set->rules = ctx.rules;
    set->count = ctx.rule_count;
    // The set is stored even after errors, holding the rules that passed, so importers can still
    // read it.
    module->style_set = set;
    // Sites are styled only from a complete set of rules. The failure flag is read again
    // afterwards, because this step shares the context and may set it.
    if (!ctx.failed && set->count) style_sites(&ctx);
    return !ctx.failed;
}
