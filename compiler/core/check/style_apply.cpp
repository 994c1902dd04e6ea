// Applying a module's style rules: every component instance of its view trees and every
// struct literal of a component in its code gets the rules' values for the props it does not
// set itself. A longer selector chain wins over a shorter one; among equals the later rule.
#include <cstring>

#include "check/marks.h"
#include "check/names.h"
#include "check/style_parts.h"
#include "front/work_stack.h"

namespace {

// Bounds Sites::stack. The component that owns the view takes the first slot, so instances nest 63
// deep below it. One nested deeper is neither pushed nor styled, though its children are still
// walked.
constexpr u32 kSiteDepth = 64;  // nesting of component instances the rules look through
// Also the width of the u64 masks built by set_mask, one bit for each prop index. A rule's value
// for the prop at index 64 or later is ignored, and a larger limit would need a wider mask.
constexpr u32 kStyledProps = 64;  // a component's first props that rules may set

// The components around the node being styled, outermost first, in stack[0] to stack[depth - 1].
// The top is the component whose props are being filled in.
struct Sites {
    StyleCtx *ctx;
    StyleSelector stack[kSiteDepth];
    u32 depth;
};

// Components are told apart by where they are declared, not by pointer or by the name used at the
// site. A component reached through an import therefore still matches a rule that names its home
// declaration.
bool same_selector(const StyleSelector &a, const StyleSelector &b) {
    bool paths = a.pos.path_id == b.pos.path_id;
    return paths && a.pos.line == b.pos.line && a.pos.col == b.pos.col && same_text(a.name, a.name_len, b.name, b.name_len);
}

// Going through the home declaration makes this the same key that rules carry. The const_cast only
// satisfies component_home's parameter type.
StyleSelector selector_of(const AstComponent *c) {
    const AstComponent *home = component_home(const_cast<AstComponent *>(c));
    return StyleSelector{home->pos, home->name, home->name_len};
}

// The rule's last selector is the top of the sites, and its others, outermost first, are
// sites below it in the same order (not necessarily adjacent).
bool rule_reaches(const StyleRule &r, const Sites &s) {
    // A rule with more selectors than there are sites can't match, and a rule with none matches
    // nothing. The check also keeps both "- 1" indexes below in range.
    if (!r.selector_count || r.selector_count > s.depth) return false;
    if (!same_selector(r.selectors[r.selector_count - 1], s.stack[s.depth - 1])) return false;
    u32 at = 0;
    // Taking the earliest match for each selector is enough, since it leaves the most sites for
    // the selectors after it. With sites Page, Panel, Row, Card and the rule Page, Row, Card: Card
    // is the top, Page matches at 0, Panel is skipped, Row matches at 2, and the rule reaches.
    for (u32 k = 0; k + 1 < r.selector_count; k++) {
        while (at + 1 < s.depth && !same_selector(r.selectors[k], s.stack[at])) at++;
        // The top site is reserved for the last selector. An outer selector that can only match
        // there fails the rule, so a rule "Card Card" needs two nested Cards.
        if (at + 1 >= s.depth) return false;
        at++;
    }
    return true;
}

// The index in declaration order, which is also the prop's bit in the masks and its slot in the
// picked array, or -1 for an unknown name.
i32 prop_index(const AstComponent *c, const char *name, u32 len) {
    for (u32 k = 0; c->props && k < c->prop_count; k++)
        if (same_text(c->props[k].name, c->props[k].name_len, name, len)) return i32(k);
    return -1;
}

// The props the rules give an instance of c that sets the props of `set` itself: their
// indexes in c's prop order and the values, count returned.
u32 pick_values(const Sites &s, const AstComponent *c, u64 set, const StyleProp **picked) {
    // The selector count of the rule that currently supplies each prop. It starts at 0, below the
    // count of a reaching rule, so the first one always gets in.
    u32 best[kStyledProps] = {};
    for (u32 k = 0; k < kStyledProps; k++) picked[k] = nullptr;
    const StyleCtx *ctx = s.ctx;
    for (u32 i = 0; i < ctx->rule_count; i++) {
        const StyleRule &r = ctx->rules[i];
        if (!rule_reaches(r, s)) continue;
        for (u32 p = 0; p < r.prop_count; p++) {
            i32 k = prop_index(c, r.props[p].name, r.props[p].name_len);
            // The range tests must come before the shift, which is undefined for a negative count
            // or one of 64 and more. The last test skips only strictly shorter chains, so an equal
            // one replaces the earlier pick. With gap 4 from "Card", 8 from "Panel Card" and then
            // 2 from a later "Card", the result is 8, because 1 < 2 rejects the last.
            if (k < 0 || u32(k) >= kStyledProps || (set >> k & 1) || r.selector_count < best[k]) continue;
            best[k] = r.selector_count;
            picked[k] = &r.props[p];
        }
    }
    u32 n = 0;
    // Counted at the end, because a slot may have been overwritten several times above and must
    // count once.
    for (u32 k = 0; k < kStyledProps; k++) n += picked[k] != nullptr;
    return n;
}

// The props among c's first 64 that an instance's own props (or fields) set.
template <typename Named>
u64 set_mask(const AstComponent *c, const Named *items, u32 count) {
    u64 set = 0;
    for (u32 i = 0; items && i < count; i++) {
        i32 k = prop_index(c, items[i].name, items[i].name_len);
        // Names that are not props of c, and props past the limit, leave no bit. Repeated names
        // set the same bit again.
        if (k >= 0 && u32(k) < kStyledProps) set |= u64(1) << k;
    }
    return set;
}

// The prop's class decides the form of the literal: the integer 2 becomes a float literal for a
// float prop and an integer literal for an integer one.
AstExpr *picked_literal(StyleCtx *ctx, const AstComponent *c, u32 k, const StyleProp *p) {
    StyleClass cls = style_classify(ctx->module, c->props[k].type);
    return style_value_expr(ctx->arena, p->value, cls, p->pos);
}

// The picked props appended to an instance's own props (or a literal's fields), in the
// component's prop order.
template <typename Entry>
void append_picked(StyleCtx *ctx, const AstComponent *home, const StyleProp *const *picked, u32 extra, Entry **items,
                   u32 *count) {
    // The entries move to a new array, since an arena array can't grow in place. *items and *count
    // change only after the last literal is made, so a failed allocation leaves the instance as it
    // was.
    Entry *grown = vesk_arena_new_array<Entry>(ctx->arena, u64(*count) + extra);
    if (!grown) return;
    if (*count) std::memcpy(static_cast<void *>(grown), *items, sizeof(Entry) * *count);
    u32 at = *count;
    for (u32 k = 0; k < kStyledProps; k++) {
        if (!picked[k]) continue;
        AstExpr *lit = picked_literal(ctx, home, k, picked[k]);
        if (!lit) return;
        // Entry must start with name, length and value expression, in that order: it is filled by
        // position for both instance props and struct literal fields.
        grown[at++] = Entry{home->props[k].name, home->props[k].name_len, lit};
    }
    *items = grown;
    *count = at;
}

// Expects the instance's own component to be on top of the sites already, since the rules are
// matched against that top.
void style_instance(Sites *s, AstViewNode *n, const AstComponent *c) {
    const AstComponent *home = component_home(const_cast<AstComponent *>(c));
    u32 count = n->instance.props ? n->instance.prop_count : 0;
    const StyleProp *picked[kStyledProps];
    u32 extra = pick_values(*s, home, set_mask(home, n->instance.props, count), picked);
    if (!extra) return;
    // Stores the normalised count, which is 0 when the props pointer is null, because
    // append_picked reads it to know how many entries to copy.
    n->instance.prop_count = count;
    append_picked(s->ctx, home, picked, extra, &n->instance.props, &n->instance.prop_count);
}

// Siblings are walked by the loop and nested nodes by recursion. Loops and conditions add no site,
// so an instance inside a "for" still counts as directly inside the enclosing component.
void view_nodes(Sites *s, AstViewNode *n) {
    for (; n; n = n->next) {
        switch (n->kind) {
        case VIEW_FOR: view_nodes(s, n->view_for.body); break;
        case VIEW_IF:
            view_nodes(s, n->view_if.then);
            view_nodes(s, n->view_if.else_);
            break;
        case VIEW_INSTANCE: {
            const AstComponent *c = style_component(s->ctx->module, n->instance.type, n->instance.type_len);
            // A name that is no component adds no site, and its children are matched as if it were
            // not there. The flag is kept because the pop below must happen exactly when the push
            // did.
            bool pushed = c && s->depth < kSiteDepth;
            if (pushed) {
                s->stack[s->depth++] = selector_of(c);
                style_instance(s, n, c);
            }
            // Children and slot fills are walked while the instance is still on the stack, so
            // rules see both as nested in it, although they are written in the outer component's
            // view.
            view_nodes(s, n->instance.children);
            for (u32 f = 0; n->instance.fills && f < n->instance.fill_count; f++)
                view_nodes(s, n->instance.fills[f].children);
            if (pushed) s->depth--;
            break;
        }
        default: break;
        }
    }
}

bool module_struct(const AstModule *m, const char *name, u32 len) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same_text(s->name, s->name_len, name, len)) return true;
    return false;
}

bool module_tagged(const AstModule *m, const char *name, u32 len) {
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same_text(t->name, t->name_len, name, len)) return true;
    return false;
}

// A struct literal of a component: written `C { ... }`, or `alias.C { ... }` for another
// module's component (the parser keeps the part after the first '.' as a first field without
// value).
void style_struct_lit(StyleCtx *ctx, AstExpr *e) {
    const AstModule *m = ctx->module;
    AstFieldInit *fields = e->struct_lit.fields;
    u32 count = fields ? e->struct_lit.field_count : 0;
    const char *name = e->struct_lit.type;
    u32 len = e->struct_lit.type_len;
    u32 first = 0;
    // A first field without a value marks the qualified form. If the part before the dot is a
    // tagged type of this module, the literal builds one of its variants and gets no style.
    if (count && !fields[0].value) {
        if (module_tagged(m, name, len)) return;
        // Exactly the joined length and no terminator, as names carry their length: "ui" and
        // "Card" take 2 + 1 + 4 = 7 bytes for "ui.Card".
        char *joined = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(len) + 1 + fields[0].name_len, 1));
        if (!joined) return;
        std::memcpy(joined, name, len);
        joined[len] = '.';
        std::memcpy(joined + len + 1, fields[0].name, fields[0].name_len);
        name = joined;
        len += 1 + fields[0].name_len;
        first = 1;
    }
    // A plain struct of the module takes precedence over a component of the same name.
    if (module_struct(m, name, len)) return;
    const AstComponent *c = style_component(m, name, len);
    if (!c) return;
    const AstComponent *home = component_home(const_cast<AstComponent *>(c));
    // Code has no view tree around it, so the component is the only site. Rules with two or more
    // selectors therefore never reach a struct literal.
    Sites s{ctx, {}, 1};
    s.stack[0] = selector_of(c);
    // Starts after the field that only holds the component's name, which would otherwise be taken
    // for a prop if one had that name. The append below still copies that field, so the literal
    // stays qualified.
    u64 set = count > first ? set_mask(home, fields + first, count - first) : 0;
    const StyleProp *picked[kStyledProps];
    u32 extra = pick_values(s, home, set, picked);
    if (!extra) return;
    e->struct_lit.field_count = count;
    append_picked(ctx, home, picked, extra, &e->struct_lit.fields, &e->struct_lit.field_count);
}

// One unit of pending work for code_sites. The kind says what node really points to, and the casts
// there depend on it.
struct Item {
    u8 kind;  // 0 a statement and the ones after it, 1 an expression, 2 a struct literal to style
    void *node;
};

// Absent parts of a node are null and are dropped here, so the walkers push optional children
// without testing them.
void push_expr(WorkStack<Item> &work, AstExpr *e) {
    if (e) work.push(Item{1, e});
}

void push_stmts(WorkStack<Item> &work, AstStmt *s) {
    if (s) work.push(Item{0, s});
}

void push_exprs(WorkStack<Item> &work, AstExpr **list, u32 count) {
    for (u32 i = 0; list && i < count; i++) push_expr(work, list[i]);
}

// Pushes the following statement first. The stack is last in, first out, so this statement's own
// parts are finished before the rest of the list.
void walk_stmt(WorkStack<Item> &work, AstStmt *s) {
    push_stmts(work, s->next);
    switch (s->kind) {
    case STMT_EXPR: push_expr(work, s->expr.expr); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: push_expr(work, s->let.init); break;
    case STMT_RETURN: push_expr(work, s->return_.value); break;
    case STMT_IF:
        push_expr(work, s->if_.cond);
        push_stmts(work, s->if_.then);
        push_stmts(work, s->if_.else_);
        break;
    case STMT_WHILE:
        push_expr(work, s->while_.cond);
        push_stmts(work, s->while_.body);
        break;
    case STMT_FOR:
        push_expr(work, s->for_.iterable);
        push_stmts(work, s->for_.body);
        break;
    case STMT_MATCH:
        push_expr(work, s->match.value);
        for (u32 i = 0; s->match.arms && i < s->match.arm_count; i++) push_stmts(work, s->match.arms[i].body);
        break;
    case STMT_CT_MATCH:
        for (u32 i = 0; s->ct_match.arms && i < s->ct_match.arm_count; i++) push_stmts(work, s->ct_match.arms[i].body);
        break;
    case STMT_BLOCK: push_stmts(work, s->block.stmts); break;
    case STMT_DEFER: push_stmts(work, s->defer.stmt); break;
    case STMT_ERRDEFER: push_stmts(work, s->errdefer.stmt); break;
    case STMT_ASSIGN:
        push_expr(work, s->assign.target);
        push_expr(work, s->assign.value);
        break;
    default: break;
    }
}

void walk_expr(WorkStack<Item> &work, AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY:
        push_expr(work, e->binary.left);
        push_expr(work, e->binary.right);
        break;
    case EXPR_UNARY: push_expr(work, e->unary.operand); break;
    case EXPR_CALL:
        push_expr(work, e->call.callee);
        push_exprs(work, e->call.args, e->call.arg_count);
        break;
    case EXPR_INDEX:
        push_expr(work, e->index.object);
        push_expr(work, e->index.index);
        break;
    case EXPR_FIELD: push_expr(work, e->field.object); break;
    case EXPR_CAST: push_expr(work, e->cast.expr); break;
    case EXPR_IS: push_expr(work, e->is.expr); break;
    case EXPR_STRUCT_LIT:
        // Pushed before the field values, so it is popped after them. The walk thus sees only the
        // fields the source wrote, and the literals that styling appends are never walked.
        work.push(Item{2, e});
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++)
            push_expr(work, e->struct_lit.fields[i].value);
        break;
    case EXPR_UNWRAP: push_expr(work, e->unwrap.operand); break;
    case EXPR_PIPE:
        push_expr(work, e->pipe.left);
        push_expr(work, e->pipe.right);
        break;
    case EXPR_OR_RETURN:
        push_expr(work, e->or_return.expr);
        push_expr(work, e->or_return.return_val);
        break;
    case EXPR_OR_BLOCK:
        push_expr(work, e->or_block.expr);
        push_stmts(work, e->or_block.block);
        break;
    case EXPR_BUILTIN: push_exprs(work, e->builtin.args, e->builtin.arg_count); break;
    case EXPR_INTERP: push_exprs(work, e->interp.parts, e->interp.part_count); break;
    case EXPR_ARRAY_LIT: push_exprs(work, e->array_lit.elems, e->array_lit.elem_count); break;
    case EXPR_DISPATCH:
        push_expr(work, e->dispatch.object);
        push_exprs(work, e->dispatch.args, e->dispatch.arg_count);
        break;
    case EXPR_IF_EXPR:
        push_expr(work, e->if_expr.cond);
        push_expr(work, e->if_expr.then);
        push_expr(work, e->if_expr.else_);
        break;
    default: break;
    }
}

// Styles the struct literals of code, each after the literals inside it. Nesting costs heap,
// never the machine stack.
void code_sites(StyleCtx *ctx, AstStmt *stmts, AstExpr *expr) {
    WorkStack<Item> work;
    push_stmts(work, stmts);
    push_expr(work, expr);
    Item it;
    while (work.pop(&it)) {
        if (it.kind == 0) walk_stmt(work, static_cast<AstStmt *>(it.node));
        else if (it.kind == 1) walk_expr(work, static_cast<AstExpr *>(it.node));
        else style_struct_lit(ctx, static_cast<AstExpr *>(it.node));
    }
    // One of stmts and expr is non-null in each call, and its position serves for the message.
    // Literals already styled by then stay styled.
    if (work.out_of_memory) s_error(ctx, stmts ? stmts->pos : expr->pos, "%s", vesk_arena_oom_message());
}

bool no_dot(const char *name, u32 len) { return !std::memchr(name, '.', len); }

}  // namespace

// Runs once the rules are in ctx, and visits the module's own components, functions and globals.
// Views are matched with the full chain of enclosing instances, code with single-component rules
// only.
void style_sites(StyleCtx *ctx) {
    AstModule *m = ctx->module;
    for (AstComponent *c = m->components; c; c = c->next) {
        // A dotted name such as "ui.Card" stands for another module's component, whose view and
        // methods are not this module's to style.
        if (!no_dot(c->name, c->name_len)) continue;
        if (c->view) {
            // The component itself is the outermost site, so a rule "Panel Card" reaches a Card
            // placed directly in Panel's own view.
            Sites s{ctx, {}, 1};
            s.stack[0] = selector_of(c);
            view_nodes(&s, c->view);
        }
        for (AstFn *f = c->methods; f; f = f->next)
            if (f->body) code_sites(ctx, f->body, nullptr);
    }
    for (AstFn *f = m->functions; f; f = f->next)
        if (!f->extern_ && !fn_is_stub(f) && !f->comptime && f->body) code_sites(ctx, f->body, nullptr);
    for (AstConst *g = m->globals; g; g = g->next)
        if (!const_is_stub(g) && g->init) code_sites(ctx, nullptr, g->init);
}
