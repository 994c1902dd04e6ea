// Component instances made in plain code. A local initialised with a fresh instance owns it and
// releases it when its scope ends, on every way out, unless the instance may be kept anywhere
// else: the local's name may only be a member's object (no address or slice of the member
// stored), a method's receiver, an argument that the callee only borrows, `@drop`'s operand or
// the value the function returns (handed out, not released), and a `var` may only be given
// fresh instances again (the old one is released). Anything else leaves the instance unowned,
// as a pointer whose holder is not known here.
#include "lower/instance_owners.h"

#include <cstring>
#include <initializer_list>

#include "front/token.h"
#include "lower/emit.h"
#include "lower/expr_types.h"
#include "lower/lookup.h"
#include "lower/moves.h"

namespace {

// How far the scan follows an instance into the functions it is handed to, and how many
// function bodies one question may read: past either, the instance counts as kept elsewhere.
constexpr u32 kFollowDepth = 4;
constexpr u32 kFollowBudget = 256;
constexpr u32 kExprDepth = 256;

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// One more function body to read, while the question's budget lasts.
bool enter_body(LowerCtx *ctx) {
    if (!ctx->owner_scan_budget) return false;
    ctx->owner_scan_budget--;
    return true;
}

bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ); }

const CompLayout *fresh(LowerCtx *ctx, const AstExpr *e, u32 depth);
bool decl_owns(LowerCtx *ctx, const AstStmt *decl, bool hands_out, u32 depth);

// The scan of one name through the statements that may see it.
struct Scan {
    LowerCtx *ctx;
    const char *name;
    u32 len;
    const CompLayout *layout;  // the instance's component, null when not known
    u32 depth;        // functions followed so far
    bool return_ok;   // a return of the name hands it out (a local), not away (a parameter)
    bool of_self;     // the name is a method's own instance
    bool kept;        // the instance may be kept elsewhere
    bool idents = true;    // a bare name is the holder (a local, a global, a member in its own code)
    bool members = false;  // so is x.name, of any object (a member read from outside)
};

// Whether the expression is the holder the scan follows.
bool holder(const Scan *s, const AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_IDENT) return s->idents && same(e->ident.name, e->ident.name_len, s->name, s->len);
    return e->kind == EXPR_FIELD && s->members && same(e->field.name, e->field.name_len, s->name, s->len);
}

// Whether the expression names the holder anywhere, or holds a construct that may keep it.
bool mentions(const Scan *s, const AstExpr *e) {
    return (s->idents && lwr_expr_mentions(s->ctx, e, s->name, s->len)) || (s->members && lwr_expr_mentions_member(s->ctx, e, s->name, s->len));
}

// A function this lowering sees whole, so what it does with a parameter can be read.
const AstFn *plain_fn(const AstFn *fn) {
    if (!fn || !fn->body || fn->extern_ || fn->extern_stub || fn->asm_ || fn->co || fn->comptime) return nullptr;
    return fn;
}

void scan_list(Scan *s, const AstStmt *list);

// Whether the function only borrows its parameter p: its body keeps it nowhere.
bool param_borrowed(LowerCtx *ctx, const AstFn *fn, u32 p, u32 depth) {
    fn = plain_fn(fn);
    if (!fn || p >= fn->param_count || depth >= kFollowDepth || !enter_body(ctx)) return false;
    Scan inner{ctx, fn->params[p].name, fn->params[p].name_len, lwr_type_comp_layout(ctx, fn->params[p].type), depth + 1, false, false, false};
    scan_list(&inner, fn->body);
    return !inner.kept;
}

// The declaration with the component's methods: another module's for a stub.
const AstComponent *home_of(const AstComponent *c) { return c->stub && c->stub_origin ? c->stub_origin : c; }

// The method of the component a call names on its instance, or null.
const AstFn *comp_method(const CompLayout *l, const char *name, u32 len) {
    for (const AstFn *m = home_of(l->decl)->methods; m; m = m->next)
        if (same(m->name, m->name_len, name, len)) return m;
    return nullptr;
}

bool is_setter(const CompLayout *l, const char *name, u32 len) {
    for (u32 v = 0; l->setters && v < l->decl->var_count; v++)
        if (l->setters[v].name_len && same(l->setters[v].name, l->setters[v].name_len, name, len)) return true;
    return false;
}

// Whether no method of the component keeps `self` anywhere (its mount and unmount included);
// the checker names it "__self". A method reaches its members without naming `self`, so one
// that may hand out a pointer or slice, or takes an address or a slice of anything, counts as
// keeping it.
bool self_stays(LowerCtx *ctx, const CompLayout *l, u32 depth) {
    if (depth >= kFollowDepth) return false;
    for (const AstFn *m = l->decl->methods; m; m = m->next) {
        if (!plain_fn(m) || !enter_body(ctx)) return false;
        const TypeRef *ret = lwr_resolve_alias(ctx, m->ret);
        if (ret && (ret->kind == TYPE_PTR || ret->kind == TYPE_SLICE)) return false;
        for (const char *name : {"__self", "self"}) {
            Scan inner{ctx, name, u32(std::strlen(name)), l, depth + 1, false, true, false};
            scan_list(&inner, m->body);
            if (inner.kept) return false;
        }
    }
    return true;
}

// A component of this module whose instances plain code may own. Another module's component
// is judged by what that module's own lowering, which ran first and names its methods' callees
// in their module, found out.
bool ownable(LowerCtx *ctx, const CompLayout *l, u32 depth) {
    if (!l || !l->decl) return false;
    if (l->decl->stub) return l->decl->stub_origin && __atomic_load_n(&l->decl->stub_origin->instances_ownable, __ATOMIC_RELAXED) == 1;
    return !std::memchr(l->name, '.', l->name_len) && self_stays(ctx, l, depth);
}

void scan_expr(Scan *s, const AstExpr *e, u32 level);

// Whether a component literal binds one of its events.
bool binds_event(LowerCtx *ctx, const AstExpr *e) {
    i32 idx = lwr_lit_comp_idx(ctx, e, nullptr);
    for (u32 i = 0; idx >= 0 && i < e->struct_lit.field_count; i++) {
        const AstFieldInit &f = e->struct_lit.fields[i];
        if (f.value && lwr_comp_event_handler_offset(&ctx->comps[idx], f.name, f.name_len) >= 0) return true;
    }
    return false;
}

// A call: the name as a receiver or as an argument is borrowed when the callee only borrows it.
void scan_call(Scan *s, const AstExpr *e, u32 level) {
    const AstExpr *callee = e->call.callee;
    const AstFn *fn = nullptr;
    u32 first = 0;
    if (callee && callee->kind == EXPR_FIELD && holder(s, callee->field.object)) {
        // A method called on the instance itself: no method of an ownable component keeps
        // `self`, so only its arguments are followed.
        const CompLayout *layout = s->layout;
        if (layout) fn = comp_method(layout, callee->field.name, callee->field.name_len);
        if (!fn && !(layout && is_setter(layout, callee->field.name, callee->field.name_len))) s->kept = true;
        // Another module's method body names things in its own module: the instance handed to
        // it as an argument counts as kept.
        if (layout && layout->decl->stub) fn = nullptr;
    } else {
        scan_expr(s, callee, level + 1);
        u8 method = 0;
        i32 f = lwr_resolve_callee(s->ctx, callee, &method);
        fn = f >= 0 ? lwr_get_ast_fn(s->ctx, f) : nullptr;
        first = method ? 1 : 0;
    }
    for (u32 i = 0; i < e->call.arg_count; i++) {
        const AstExpr *a = e->call.args[i];
        if (holder(s, a)) {
            if (!param_borrowed(s->ctx, fn, i + first, s->depth)) s->kept = true;
        } else {
            scan_expr(s, a, level + 1);
        }
    }
}

void scan_expr(Scan *s, const AstExpr *e, u32 level) {
    if (!e || s->kept) return;
    if (level > kExprDepth) {
        s->kept = true;
        return;
    }
    switch (e->kind) {
    case EXPR_IDENT:
        // The instance itself as a value: it may be stored, copied or compared away.
        if (holder(s, e)) s->kept = true;
        break;
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL:
    case EXPR_TYPE_EXPR:
    case EXPR_ERROR: break;
    case EXPR_FIELD:
        if (holder(s, e)) s->kept = true;
        else if (!holder(s, e->field.object)) scan_expr(s, e->field.object, level + 1);
        break;
    case EXPR_CALL: scan_call(s, e, level); break;
    case EXPR_IS:
        if (!holder(s, e->is.expr)) scan_expr(s, e->is.expr, level + 1);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count; i++) {
            const AstExpr *a = e->builtin.args[i];
            if (holder(s, a) && same(e->builtin.name, e->builtin.name_len, "drop", 4)) continue;
            scan_expr(s, a, level + 1);
        }
        break;
    case EXPR_BINARY:
        scan_expr(s, e->binary.left, level + 1);
        scan_expr(s, e->binary.right, level + 1);
        break;
    case EXPR_UNARY:
        // An address of a member points into the instance.
        if (e->unary.op == TOK_AMP && (s->of_self || mentions(s, e->unary.operand))) s->kept = true;
        else scan_expr(s, e->unary.operand, level + 1);
        break;
    case EXPR_INDEX:
        // So does a slice of a member.
        if (is_range(e->index.index) && (s->of_self || mentions(s, e->index.object))) s->kept = true;
        scan_expr(s, e->index.object, level + 1);
        scan_expr(s, e->index.index, level + 1);
        break;
    case EXPR_STRUCT_LIT:
        if (s->of_self && binds_event(s->ctx, e)) {
            // An event bound to a method of the component keeps `self` as its context.
            s->kept = true;
            break;
        }
        for (u32 i = 0; i < e->struct_lit.field_count; i++) scan_expr(s, e->struct_lit.fields[i].value, level + 1);
        break;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++) scan_expr(s, e->interp.parts[i], level + 1);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++) scan_expr(s, e->array_lit.elems[i], level + 1);
        break;
    case EXPR_CAST: scan_expr(s, e->cast.expr, level + 1); break;
    case EXPR_UNWRAP: scan_expr(s, e->unwrap.operand, level + 1); break;
    case EXPR_IF_EXPR:
        scan_expr(s, e->if_expr.cond, level + 1);
        scan_expr(s, e->if_expr.then, level + 1);
        scan_expr(s, e->if_expr.else_, level + 1);
        break;
    default:
        // Any other form that names the instance may keep it.
        if (mentions(s, e)) s->kept = true;
        break;
    }
}

// A pointer or slice stored from an expression that reads the instance may point into it;
// another instance (made from it, or one it refers to) does not.
void scan_stored(Scan *s, const AstExpr *value) {
    if (!value || s->kept) return;
    bool view = !holder(s, value) && !lwr_expr_comp_layout(s->ctx, value);
    u32 k = view ? lwr_expr_rtype_kind(s->ctx, value) : 0;
    if ((k == RT_PTR || k == RT_SLICE) && mentions(s, value)) s->kept = true;
    else scan_expr(s, value, 0);
}

void scan_stmt(Scan *s, const AstStmt *st) {
    switch (st->kind) {
    case STMT_EXPR: scan_expr(s, st->expr.expr, 0); break;
    case STMT_RETURN:
        if (!(s->return_ok && holder(s, st->return_.value))) scan_stored(s, st->return_.value);
        break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: scan_stored(s, st->let.init); break;
    case STMT_ASSIGN:
        if (holder(s, st->assign.target)) {
            // The holder is given another instance: only a fresh one keeps it the owner.
            if (st->assign.op != TOK_EQ || !fresh(s->ctx, st->assign.value, s->depth)) s->kept = true;
        } else {
            scan_expr(s, st->assign.target, 0);
        }
        scan_stored(s, st->assign.value);
        break;
    case STMT_IF:
        scan_expr(s, st->if_.cond, 0);
        scan_list(s, st->if_.then);
        scan_list(s, st->if_.else_);
        break;
    case STMT_WHILE:
        scan_expr(s, st->while_.cond, 0);
        scan_list(s, st->while_.body);
        break;
    case STMT_FOR:
        scan_expr(s, st->for_.iterable, 0);
        scan_list(s, st->for_.body);
        break;
    case STMT_MATCH:
        scan_expr(s, st->match.value, 0);
        for (u32 i = 0; i < st->match.arm_count; i++) scan_list(s, st->match.arms[i].body);
        break;
    case STMT_BLOCK: scan_list(s, st); break;
    case STMT_BREAK:
    case STMT_CONTINUE: break;
    case STMT_YIELD:
        // A coroutine's frame keeps its locals across the yield, the owner among them (a frame
        // given up while suspended runs their drops); only `yield from` hands a value over.
        scan_expr(s, st->yield.from, 0);
        break;
    case STMT_DEFER: scan_stmt(s, st->defer.stmt); break;
    case STMT_ERRDEFER: scan_stmt(s, st->errdefer.stmt); break;
    default: {
        // A member's holder is not told apart in other statements: any of them may keep it.
        if (s->members) {
            s->kept = true;
            break;
        }
        u32 count = 0;
        bool aliasing = false;
        lwr_scan_stmt(s->ctx, st, s->name, s->len, &count, &aliasing);
        if (count || aliasing) s->kept = true;
        break;
    }
    }
}

void scan_list(Scan *s, const AstStmt *list) {
    if (list && list->kind == STMT_BLOCK) list = list->block.stmts;
    for (const AstStmt *st = list; st && !s->kept; st = st->next) scan_stmt(s, st);
}

// The names a return may see: `let` and `var` declarations (decl set) and the bindings of
// loops and match arms (decl null), innermost first.
struct Visible {
    const char *name;
    u32 len;
    const AstStmt *decl;
    const Visible *outer;
};

// Whether a return of the name hands out a local that owns a fresh instance.
bool returns_owner(LowerCtx *ctx, const Visible *seen, const AstExpr *v, u32 depth) {
    for (const Visible *x = seen; x; x = x->outer)
        if (same(x->name, x->len, v->ident.name, v->ident.name_len)) return x->decl && decl_owns(ctx, x->decl, true, depth);
    // A parameter, a global or a member: borrowed.
    return false;
}

bool returns_fresh(LowerCtx *ctx, const AstStmt *list, const Visible *outer, u32 depth);

bool returns_fresh_one(LowerCtx *ctx, const AstStmt *st, const Visible *seen, u32 depth) {
    switch (st->kind) {
    case STMT_RETURN: {
        const AstExpr *v = st->return_.value;
        if (!v) return false;
        if (fresh(ctx, v, depth)) return true;
        return v->kind == EXPR_IDENT && returns_owner(ctx, seen, v, depth);
    }
    case STMT_IF: return returns_fresh(ctx, st->if_.then, seen, depth) && returns_fresh(ctx, st->if_.else_, seen, depth);
    case STMT_WHILE: return returns_fresh(ctx, st->while_.body, seen, depth);
    case STMT_FOR: {
        Visible var{st->for_.var, st->for_.var_len, nullptr, seen};
        Visible idx{st->for_.idx, st->for_.idx ? st->for_.idx_len : 0, nullptr, &var};
        return returns_fresh(ctx, st->for_.body, &idx, depth);
    }
    case STMT_MATCH:
        for (u32 i = 0; i < st->match.arm_count; i++) {
            const AstMatchArm &arm = st->match.arms[i];
            Visible names[17];
            names[0] = Visible{arm.name, arm.name_len, nullptr, seen};
            if (arm.binding_count > 16) return false;
            for (u32 b = 0; b < arm.binding_count; b++) {
                const AstBinding &x = arm.bindings[b];
                names[b + 1] = Visible{x.as_len ? x.as : x.field, x.as_len ? x.as_len : x.field_len, nullptr, &names[b]};
            }
            if (!returns_fresh(ctx, arm.body, &names[arm.binding_count], depth)) return false;
        }
        return true;
    case STMT_BLOCK: return returns_fresh(ctx, st, seen, depth);
    case STMT_DEFER:
    case STMT_ERRDEFER:
    case STMT_EXPR:
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
    case STMT_ASSIGN:
    case STMT_BREAK:
    case STMT_CONTINUE: return true;
    default: return false;
    }
}

bool returns_fresh(LowerCtx *ctx, const AstStmt *list, const Visible *outer, u32 depth) {
    if (list && list->kind == STMT_BLOCK) list = list->block.stmts;
    // Each declaration is seen by the statements after it; the records live on this frame.
    Visible chain[64];
    u32 n = 0;
    const Visible *seen = outer;
    for (const AstStmt *st = list; st; st = st->next) {
        if (!returns_fresh_one(ctx, st, seen, depth)) return false;
        if (st->kind == STMT_LET || st->kind == STMT_VAR || st->kind == STMT_CONST) {
            if (n == 64) return false;
            chain[n] = Visible{st->let.name, st->let.name_len, st->kind == STMT_CONST ? nullptr : st, seen};
            seen = &chain[n++];
        }
    }
    return true;
}

// The component whose fresh instance every method of the module named m hands out, or null.
// A call x.m() is read where x may be any of them: the names of a body other than the one
// being lowered are not in scope here, so its object's type is not known for sure. Another
// module's component with such a method makes the answer null.
const CompLayout *fresh_from_methods(LowerCtx *ctx, const char *name, u32 len, u32 depth) {
    const CompLayout *found = nullptr;
    auto take = [&](const AstFn *m) {
        m = plain_fn(m);
        const TypeRef *ret = m ? lwr_resolve_alias(ctx, m->ret) : nullptr;
        const CompLayout *l = ret && ret->kind == TYPE_NAMED ? lwr_type_comp_layout(ctx, ret) : nullptr;
        if (!l || (found && l != found) || !enter_body(ctx) || !returns_fresh(ctx, m->body, nullptr, depth + 1)) return false;
        found = l;
        return true;
    };
    for (u32 c = 0; c < ctx->comp_count; c++) {
        const CompLayout &l = ctx->comps[c];
        if (!l.decl) continue;
        const AstFn *m = comp_method(&l, name, len);
        if (m && (l.decl->stub || !take(m))) return nullptr;
    }
    for (const AstFn *f = ctx->ast->functions; f; f = f->next) {
        if (!f->receiver) continue;
        u32 k = f->name_len;
        while (k && f->name[k - 1] != '.') k--;
        if (same(f->name + k, f->name_len - k, name, len) && !take(f)) return nullptr;
    }
    return found;
}

const CompLayout *fresh(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    if (!e || depth >= kFollowDepth) return nullptr;
    if (e->kind == EXPR_STRUCT_LIT) {
        i32 idx = lwr_lit_comp_idx(ctx, e, nullptr);
        return idx >= 0 ? &ctx->comps[idx] : nullptr;
    }
    if (e->kind != EXPR_CALL) return nullptr;
    u8 method = 0;
    const AstExpr *callee = e->call.callee;
    i32 f = lwr_resolve_callee(ctx, callee, &method);
    if (callee && callee->kind == EXPR_FIELD && (method || f < 0)) {
        // A method's result: a struct's method, or one of the object's component.
        const CompLayout *of = method ? nullptr : lwr_expr_comp_layout(ctx, callee->field.object);
        if (!method && !(of && comp_method(of, callee->field.name, callee->field.name_len))) return nullptr;
        return fresh_from_methods(ctx, callee->field.name, callee->field.name_len, depth);
    }
    const AstFn *called = f >= 0 && !method ? lwr_get_ast_fn(ctx, f) : nullptr;
    // Another module's function: what its module's lowering found out.
    if (called && called->extern_stub && called->stub_origin) {
        const AstFn *home = called->stub_origin;
        while (home->extern_stub && home->stub_origin) home = home->stub_origin;
        const TypeRef *ret = lwr_resolve_alias(ctx, called->ret);
        if (__atomic_load_n(&home->hands_out_fresh, __ATOMIC_RELAXED) != 1 || !ret || ret->kind != TYPE_NAMED) return nullptr;
        return lwr_type_comp_layout(ctx, ret);
    }
    const AstFn *fn = plain_fn(called);
    const TypeRef *ret = fn ? lwr_resolve_alias(ctx, fn->ret) : nullptr;
    if (!ret || ret->kind != TYPE_NAMED) return nullptr;
    const CompLayout *l = lwr_type_comp_layout(ctx, ret);
    return l && enter_body(ctx) && returns_fresh(ctx, fn->body, nullptr, depth + 1) ? l : nullptr;
}

// hands_out: a return of the local gives its instance to the caller as the result (anything
// but a plain instance result, such as a fallible, counts as keeping it elsewhere).
bool decl_owns(LowerCtx *ctx, const AstStmt *decl, bool hands_out, u32 depth) {
    if (decl->kind != STMT_LET && decl->kind != STMT_VAR) return false;
    const TypeRef *t = lwr_resolve_alias(ctx, decl->let.type);
    if (t && t->kind != TYPE_NAMED) return false;
    const CompLayout *l = fresh(ctx, decl->let.init, depth);
    if (!ownable(ctx, l, depth) || (t && lwr_type_comp_layout(ctx, t) != l)) return false;
    Scan s{ctx, decl->let.name, decl->let.name_len, l, depth, hands_out, false, false};
    for (const AstStmt *st = decl->next; st && !s.kept; st = st->next) scan_stmt(&s, st);
    return !s.kept;
}

// A view's expressions: the values given to its instances' props, its conditions and lists.
void scan_view(Scan *s, const AstViewNode *n, u32 level) {
    for (; n && !s->kept; n = n->next) {
        if (level > kExprDepth) {
            s->kept = true;
            return;
        }
        switch (n->kind) {
        case VIEW_INSTANCE:
            for (u32 i = 0; i < n->instance.prop_count; i++) scan_stored(s, n->instance.props[i].value);
            scan_view(s, n->instance.children, level + 1);
            for (u32 i = 0; i < n->instance.fill_count; i++) scan_view(s, n->instance.fills[i].children, level + 1);
            break;
        case VIEW_IF:
            scan_expr(s, n->view_if.cond, 0);
            scan_view(s, n->view_if.then, level + 1);
            scan_view(s, n->view_if.else_, level + 1);
            break;
        case VIEW_FOR:
            scan_expr(s, n->view_for.iterable, 0);
            scan_view(s, n->view_for.body, level + 1);
            break;
        default: break;
        }
    }
}

// A component's own code: its methods, the initialisers of its vars and props and its view.
void scan_component(Scan *s, const AstComponent *c) {
    for (const AstFn *m = c->methods; m && !s->kept; m = m->next) {
        for (u32 i = 0; i < m->param_count; i++) scan_stored(s, m->params[i].default_);
        scan_list(s, m->body);
    }
    for (u32 i = 0; i < c->var_count; i++) scan_stored(s, c->vars[i].init);
    for (u32 i = 0; i < c->prop_count; i++) scan_stored(s, c->props[i].default_);
    scan_view(s, c->view, 0);
}

// Every piece of the module's code, but the component `own` whose code the caller scans apart.
void scan_module(Scan *s, const AstComponent *own) {
    const AstModule *m = s->ctx->ast;
    // Threads reach the module's state from code of their own.
    if (m->threads) s->kept = true;
    for (const AstFn *f = m->functions; f && !s->kept; f = f->next) {
        if (f->comptime || f->extern_ || f->asm_) continue;
        for (u32 i = 0; i < f->param_count; i++) scan_stored(s, f->params[i].default_);
        scan_list(s, f->body);
    }
    for (const AstComponent *c = m->components; c && !s->kept; c = c->next)
        if (c != own) scan_component(s, c);
    for (const AstConst *g = m->globals; g && !s->kept; g = g->next) scan_stored(s, g->init);
}

// Whether a holder of declared type t, given init first, owns its instance: t a component
// whose instances plain code may own, init absent or fresh.
const CompLayout *holder_component(LowerCtx *ctx, const TypeRef *type, const AstExpr *init) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (!t || t->kind != TYPE_NAMED) return nullptr;
    const CompLayout *l = lwr_type_comp_layout(ctx, t);
    if (!ownable(ctx, l, 0) || (init && fresh(ctx, init, 0) != l)) return nullptr;
    return l;
}

bool global_owns(LowerCtx *ctx, const AstConst *g) {
    if (g->pub || g->stub || g->comptime) return false;
    ctx->owner_scan_budget = kFollowBudget;
    const CompLayout *l = holder_component(ctx, g->type, g->init);
    if (!l) return false;
    Scan s{ctx, g->name, g->name_len, l, 0, false, false, false};
    scan_module(&s, nullptr);
    return !s.kept;
}

// A var of the component `holder`: its name is bare in the component's own code and x.name
// elsewhere; its setter is named nowhere.
bool member_owns(LowerCtx *ctx, const CompLayout *holder_layout, u32 v) {
    const AstComponent *c = holder_layout->decl;
    const AstCompVar &var = c->vars[v];
    ctx->owner_scan_budget = kFollowBudget;
    const CompLayout *l = holder_component(ctx, var.type, var.init);
    if (!l || c->stub) return false;
    Scan own{ctx, var.name, var.name_len, l, 0, false, false, false};
    own.members = true;
    scan_component(&own, c);
    Scan rest{ctx, var.name, var.name_len, l, 0, false, false, false};
    rest.idents = false;
    rest.members = true;
    if (!own.kept) scan_module(&rest, c);
    if (own.kept || rest.kept) return false;
    char setter[260];
    if (var.name_len > 250) return false;
    std::memcpy(setter, "set_", 4);
    std::memcpy(setter + 4, var.name, var.name_len);
    Scan set{ctx, setter, var.name_len + 4, nullptr, 0, false, false, false};
    set.members = true;
    scan_component(&set, c);
    if (!set.kept) scan_module(&set, c);
    return !set.kept;
}

}  // namespace

void lwr_settle_instance_holders(LowerCtx *ctx) {
    // What importers of this module read of its components and functions.
    for (u32 c = 0; c < ctx->comp_count; c++) {
        CompLayout &l = ctx->comps[c];
        if (!l.decl || l.decl->stub) continue;
        ctx->owner_scan_budget = kFollowBudget;
        u8 v = !l.decl->view && !std::memchr(l.name, '.', l.name_len) && self_stays(ctx, &l, 0) ? 1 : 2;
        __atomic_store_n(&const_cast<AstComponent *>(l.decl)->instances_ownable, v, __ATOMIC_RELAXED);
    }
    for (AstFn *f = ctx->ast->functions; f; f = f->next) {
        if (!plain_fn(f) || f->receiver) continue;
        const TypeRef *ret = lwr_resolve_alias(ctx, f->ret);
        if (!ret || ret->kind != TYPE_NAMED || !lwr_type_comp_layout(ctx, ret)) continue;
        ctx->owner_scan_budget = kFollowBudget;
        u8 v = returns_fresh(ctx, f->body, nullptr, 1) ? 1 : 2;
        __atomic_store_n(&f->hands_out_fresh, v, __ATOMIC_RELAXED);
    }
    u32 i = 0;
    for (const AstConst *g = ctx->ast->globals; g && i < ctx->global_count; g = g->next, i++)
        ctx->globals[i].owns_instance = ctx->globals[i].comp_idx >= 0 && global_owns(ctx, g);
    for (u32 c = 0; c < ctx->comp_count; c++) {
        CompLayout &l = ctx->comps[c];
        if (!l.decl || !l.decl->var_count || std::memchr(l.name, '.', l.name_len)) continue;
        l.owned_vars = vesk_arena_new_array<u8>(ctx->tac->arena, l.decl->var_count);
        for (u32 v = 0; l.owned_vars && v < l.decl->var_count; v++) l.owned_vars[v] = member_owns(ctx, &l, v);
    }
}

const CompLayout *lwr_fresh_instance(LowerCtx *ctx, const AstExpr *e) {
    ctx->owner_scan_budget = kFollowBudget;
    const CompLayout *l = fresh(ctx, e, 0);
    return ownable(ctx, l, 0) ? l : nullptr;
}

bool lwr_instance_param_borrowed(LowerCtx *ctx, const AstFn *fn, u32 p) {
    ctx->owner_scan_budget = kFollowBudget;
    return param_borrowed(ctx, fn, p, 0);
}

bool lwr_instance_decl_owns(LowerCtx *ctx, const AstStmt *decl) {
    ctx->owner_scan_budget = kFollowBudget;
    const TypeRef *ret = lwr_resolve_alias(ctx, ctx->ret_type);
    bool hands_out = ret && (ret->kind == TYPE_NAMED || ret->kind == TYPE_PTR || ret->kind == TYPE_COMPONENT_TYPE);
    return decl_owns(ctx, decl, hands_out, 0);
}

void lwr_emit_held_instance_release(LowerCtx *ctx, u32 inst, const CompLayout *l, SrcPos pos) {
    u32 some = lwr_new_block(ctx), done = lwr_new_block(ctx);
    lwr_emit_branch(ctx, inst, some, done, pos);
    ctx->block = some;
    lwr_emit_instance_release(ctx, inst, l, pos);
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
}

void lwr_emit_instance_release(LowerCtx *ctx, u32 inst, const CompLayout *l, SrcPos pos) {
    auto call = [&](i32 f) {
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(inst), tac_imm(0), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_CALL, lwr_alloc_reg_typed(ctx, RT_VOID), tac_imm(u32(f)), tac_none(), 1), pos);
    };
    // A component with a view releases the whole tree the instance holds.
    i32 release = lwr_find_comp_fn(ctx, l, "$release");
    if (release >= 0) {
        call(release);
        return;
    }
    for (const char *suffix : {"__on_unmount", "$drop_fields"})
        if (i32 f = lwr_find_comp_fn(ctx, l, suffix); f >= 0) call(f);
    i32 free_block = lwr_find_comp_fn(ctx, l, "$free_block");
    if (free_block >= 0) call(free_block);
    else lwr_emit(ctx, tac_ins(TAC_HEAP_FREE, kTacNoReg, tac_reg(inst), tac_none(), 0), pos);
}
