// A coroutine's locals live in a frame that lowering moves off the machine stack and resumes
// later; a pointer or slice into one of them must not be used once a yield could have suspended
// the coroutine. The walk tracks, for every local, whether its value may be such a view: views
// travel through copies, calls and literals, an assignment gives a local the view its value is
// (or none), and the table grows with the function.
#include "check/frame_views.h"

#include "check/report.h"
#include "front/work_stack.h"

namespace {

struct FvLocal {
    const char *name;
    u32 name_len;
    const TypeRef *type_node;  // written or inferred type node, null for loop variables and bindings
    u8 views_frame;            // the value may be a view of the frame
    u8 yield_seen;             // a yield was walked since the local got its view
    u8 reported;
    i32 loop_yields;           // loops with a yield around this point that began after the view
    SrcPos yield_pos;          // the first such yield
};

struct FvLocals {
    TcContext *ctx;
    FvLocal *locals;
    u32 count;
    u32 cap;
    bool lost;  // the arena refused to grow the table: reported once
};

bool never_views(const TypeRef *t) {
    return t && (t->kind == TYPE_PRIM || t->kind == TYPE_FNPTR || t->kind == TYPE_EVENT_TYPE);
}

// A pointer, slice or string value points away from the frame.
bool points_away(const TypeRef *t) {
    return t && (t->kind == TYPE_PTR || t->kind == TYPE_SLICE || (t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_STRING));
}

FvLocal *latest(FvLocals *st, const char *name, u32 len) {
    for (u32 i = st->count; i > 0; i--)
        if (same_text(st->locals[i - 1].name, st->locals[i - 1].name_len, name, len)) return &st->locals[i - 1];
    return nullptr;
}

void push(FvLocals *st, const char *name, u32 len, const TypeRef *type, bool views, SrcPos at) {
    if (!name) return;
    if (st->count == st->cap) {
        u32 cap = st->cap ? st->cap * 2 : 64;
        void *grown = vesk_arena_realloc(st->ctx->arena, st->locals, u64(st->cap) * sizeof(FvLocal), u64(cap) * sizeof(FvLocal),
                                         alignof(FvLocal));
        if (!grown) {
            if (!st->lost) tc_error(st->ctx, at, vesk_arena_oom_message());
            st->lost = true;
            return;
        }
        st->locals = static_cast<FvLocal *>(grown);
        st->cap = cap;
    }
    FvLocal &l = st->locals[st->count++];
    l = FvLocal{};
    l.name = name;
    l.name_len = len;
    l.type_node = type;
    l.views_frame = views;
}

void use(FvLocals *st, const AstExpr *e) {
    FvLocal *l = latest(st, e->ident.name, e->ident.name_len);
    if (!l || !l->views_frame || l->reported) return;
    int n = int(l->name_len);
    if (l->yield_seen) {
        tc_errorf(st->ctx, e->pos, "a view of a local, '%.*s', is live across the yield at line %u: a frame holds no pointer into itself",
                  n, l->name, l->yield_pos.line);
        l->reported = 1;
    } else if (l->loop_yields > 0) {
        tc_errorf(st->ctx, e->pos, "a view of a local, '%.*s', is live across a yield in this loop: a frame holds no pointer into itself",
                  n, l->name);
        l->reported = 1;
    }
}

// Every use of a local in the expression, in source order.
void fv_expr(FvLocals *st, const AstExpr *root) {
    WorkStack<const AstExpr *> work;
    auto later = [&](const AstExpr *x) {
        if (x) work.push(x);
    };
    auto list = [&](AstExpr *const *xs, u32 n) {
        for (u32 i = n; xs && i > 0; i--) later(xs[i - 1]);
    };
    later(root);
    const AstExpr *e;
    while (work.pop(&e)) {
        switch (e->kind) {
        case EXPR_IDENT: use(st, e); break;
        case EXPR_BINARY:
            later(e->binary.right);
            later(e->binary.left);
            break;
        case EXPR_UNARY: later(e->unary.operand); break;
        case EXPR_CAST: later(e->cast.expr); break;
        case EXPR_IS: later(e->is.expr); break;
        case EXPR_UNWRAP: later(e->unwrap.operand); break;
        case EXPR_OR_BLOCK: later(e->or_block.expr); break;
        case EXPR_FIELD: later(e->field.object); break;
        case EXPR_INDEX:
            later(e->index.index);
            later(e->index.object);
            break;
        case EXPR_PIPE:
            later(e->pipe.right);
            later(e->pipe.left);
            break;
        case EXPR_OR_RETURN:
            later(e->or_return.return_val);
            later(e->or_return.expr);
            break;
        case EXPR_CALL:
            list(e->call.args, e->call.arg_count);
            later(e->call.callee);
            break;
        case EXPR_STRUCT_LIT:
            for (u32 i = e->struct_lit.field_count; e->struct_lit.fields && i > 0; i--) later(e->struct_lit.fields[i - 1].value);
            break;
        case EXPR_BUILTIN: list(e->builtin.args, e->builtin.arg_count); break;
        case EXPR_INTERP: list(e->interp.parts, e->interp.part_count); break;
        case EXPR_ARRAY_LIT: list(e->array_lit.elems, e->array_lit.elem_count); break;
        case EXPR_DISPATCH:
            list(e->dispatch.args, e->dispatch.arg_count);
            later(e->dispatch.object);
            break;
        case EXPR_IF_EXPR:
            later(e->if_expr.else_);
            later(e->if_expr.then);
            later(e->if_expr.cond);
            break;
        default: break;  // literals, type expressions, async calls, errors
        }
    }
}

// The local at the root of an index and field chain, and whether the chain took a step.
FvLocal *chain_root(FvLocals *st, const AstExpr *e, bool *stepped) {
    *stepped = false;
    while (e && (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD)) {
        e = e->kind == EXPR_INDEX ? e->index.object : e->field.object;
        *stepped = true;
    }
    return e && e->kind == EXPR_IDENT ? latest(st, e->ident.name, e->ident.name_len) : nullptr;
}

bool is_slicing(const AstExpr *e) {
    const AstExpr *i = e->index.index;
    return i && i->kind == EXPR_BINARY && (i->binary.op == TOK_DOTDOT || i->binary.op == TOK_DOTDOTEQ);
}

// May the value be a view of the frame: the address of a local's storage, a slice of a local
// array, a view local itself, or anything built from one (a call given one, a literal holding
// one, either branch of a choice).
bool fv_views_frame(FvLocals *st, const AstExpr *root) {
    WorkStack<const AstExpr *> work;
    auto later = [&](const AstExpr *x) {
        if (x) work.push(x);
    };
    later(root);
    const AstExpr *e;
    while (work.pop(&e)) {
        switch (e->kind) {
        case EXPR_IDENT: {
            const FvLocal *l = latest(st, e->ident.name, e->ident.name_len);
            if (l && l->views_frame) return true;
            break;
        }
        case EXPR_UNARY: {
            if (e->unary.op != TOK_AMP) break;
            bool stepped;
            const FvLocal *l = chain_root(st, e->unary.operand, &stepped);
            // The address of a pointer local is a frame slot; a step through the pointer it
            // holds leaves the frame, unless that pointer is a view itself.
            if (l && (l->views_frame || !stepped || !points_away(l->type_node))) return true;
            later(e->unary.operand);
            break;
        }
        case EXPR_INDEX: {
            if (is_slicing(e)) {
                bool stepped;
                const AstExpr *obj = e->index.object;
                const FvLocal *l = obj && obj->kind == EXPR_IDENT ? chain_root(st, obj, &stepped) : nullptr;
                if (l && (l->views_frame || !l->type_node || l->type_node->kind == TYPE_ARRAY)) return true;
            }
            later(e->index.object);
            break;
        }
        case EXPR_BINARY:
            later(e->binary.right);
            later(e->binary.left);
            break;
        case EXPR_IF_EXPR:
            later(e->if_expr.else_);
            later(e->if_expr.then);
            break;
        case EXPR_CALL:
            for (u32 i = 0; e->call.args && i < e->call.arg_count; i++) later(e->call.args[i]);
            break;
        case EXPR_FIELD: later(e->field.object); break;
        case EXPR_CAST: later(e->cast.expr); break;
        case EXPR_STRUCT_LIT:
            for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++) later(e->struct_lit.fields[i].value);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = 0; e->array_lit.elems && i < e->array_lit.elem_count; i++) later(e->array_lit.elems[i]);
            break;
        default: break;
        }
    }
    return false;
}

// Whether a yield is reached anywhere in the statements (the whole list), deferred ones aside.
bool fv_has_yield(const AstStmt *stmts) {
    WorkStack<const AstStmt *> lists;
    if (stmts) lists.push(stmts);
    const AstStmt *s;
    while (lists.pop(&s)) {
        for (; s; s = s->next) {
            auto body = [&](const AstStmt *b) {
                if (b) lists.push(b);
            };
            switch (s->kind) {
            case STMT_YIELD: return true;
            case STMT_IF:
                body(s->if_.then);
                body(s->if_.else_);
                break;
            case STMT_WHILE: body(s->while_.body); break;
            case STMT_FOR: body(s->for_.body); break;
            case STMT_MATCH:
                for (u32 i = 0; s->match.arms && i < s->match.arm_count; i++) body(s->match.arms[i].body);
                break;
            case STMT_BLOCK: body(s->block.stmts); break;
            default: break;
            }
        }
    }
    return lists.out_of_memory;
}

void fv_stmt(FvLocals *st, const AstStmt *s);

void fv_body(FvLocals *st, const AstStmt *body) {
    u32 count = st->count;
    for (const AstStmt *s = body && body->kind == STMT_BLOCK ? body->block.stmts : body; s; s = s->next) fv_stmt(st, s);
    st->count = count;
}

// A loop whose body yields: the locals around it count one more such loop while it runs.
void enter_loop(FvLocals *st, bool yields) {
    for (u32 i = 0; yields && i < st->count; i++) st->locals[i].loop_yields++;
}
void leave_loop(FvLocals *st, bool yields, u32 count) {
    // A view given inside the loop starts again at zero there; it never drops below.
    for (u32 i = 0; yields && i < count; i++)
        if (st->locals[i].loop_yields > 0) st->locals[i].loop_yields--;
}

void fv_assign(FvLocals *st, const AstStmt *s) {
    const AstExpr *target = s->assign.target;
    fv_expr(st, s->assign.value);
    if (!target) return;
    if (target->kind != EXPR_IDENT || s->assign.op != TOK_EQ) {
        // Writing through a view, or changing one in place, uses it.
        fv_expr(st, target);
        return;
    }
    FvLocal *l = latest(st, target->ident.name, target->ident.name_len);
    if (!l || never_views(l->type_node)) return;
    bool views = fv_views_frame(st, s->assign.value);
    l->views_frame = views;
    if (views) {
        l->yield_seen = 0;
        l->loop_yields = 0;
    }
}

void fv_stmt(FvLocals *st, const AstStmt *s) {
    switch (s->kind) {
    case STMT_EXPR: fv_expr(st, s->expr.expr); break;
    case STMT_RETURN: fv_expr(st, s->return_.value); break;
    case STMT_LET:
    case STMT_VAR: {
        fv_expr(st, s->let.init);
        bool views = !never_views(s->let.type) && fv_views_frame(st, s->let.init);
        push(st, s->let.name, s->let.name_len, s->let.type, views, s->pos);
        break;
    }
    case STMT_IF:
        for (;;) {
            fv_expr(st, s->if_.cond);
            fv_body(st, s->if_.then);
            const AstStmt *e = s->if_.else_;
            if (e && e->kind == STMT_IF && !e->next) {
                s = e;
                continue;
            }
            fv_body(st, e);
            break;
        }
        break;
    case STMT_WHILE: {
        bool y = fv_has_yield(s->while_.body);
        u32 count = st->count;
        enter_loop(st, y);
        fv_expr(st, s->while_.cond);
        fv_body(st, s->while_.body);
        leave_loop(st, y, count);
        break;
    }
    case STMT_FOR: {
        bool y = fv_has_yield(s->for_.body);
        fv_expr(st, s->for_.iterable);
        u32 count = st->count;
        enter_loop(st, y);
        push(st, s->for_.var, s->for_.var_len, nullptr, false, s->pos);
        if (s->for_.idx) push(st, s->for_.idx, s->for_.idx_len, nullptr, false, s->pos);
        fv_body(st, s->for_.body);
        st->count = count;
        leave_loop(st, y, count);
        break;
    }
    case STMT_MATCH:
        fv_expr(st, s->match.value);
        for (u32 a = 0; s->match.arms && a < s->match.arm_count; a++) {
            const AstMatchArm &arm = s->match.arms[a];
            u32 count = st->count;
            for (u32 b = 0; arm.bindings && b < arm.binding_count; b++)
                push(st, arm.bindings[b].as, arm.bindings[b].as_len, nullptr, false, s->pos);
            fv_body(st, arm.body);
            st->count = count;
        }
        break;
    case STMT_BLOCK: fv_body(st, s); break;
    case STMT_DEFER: fv_body(st, s->defer.stmt); break;
    case STMT_ASSIGN: fv_assign(st, s); break;
    case STMT_YIELD:
        fv_expr(st, s->yield.from);
        for (u32 i = 0; i < st->count; i++) {
            FvLocal &l = st->locals[i];
            if (l.yield_seen) continue;
            l.yield_seen = 1;
            l.yield_pos = s->pos;
        }
        break;
    default: break;  // const, break, continue, errdefer and compile-time statements
    }
}

}  // namespace

void co_check_frame_views(TcContext *ctx, AstFn *fn) {
    if (!fn || !fn->body) return;
    FvLocals st{};
    st.ctx = ctx;
    for (u32 k = 0; fn->params && k < fn->param_count; k++)
        push(&st, fn->params[k].name, fn->params[k].name_len, fn->params[k].type, false, fn->pos);
    fv_body(&st, fn->body);
}
