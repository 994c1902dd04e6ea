#include "comptime/work.h"

#include "check/marks.h"
#include "front/work_stack.h"

namespace {

// A @vesk block statement in the list, directly, inside a block statement or inside either
// branch of an if (not inside loops or other statements).
bool block_has_vesk(AstStmt *list) {
    WorkStack<AstStmt *> work;
    if (list) work.push(list);
    AstStmt *s;
    while (work.pop(&s)) {
        if (s->next) work.push(s->next);
        if (s->kind == STMT_VESK_BLOCK) return true;
        if (s->kind == STMT_BLOCK && s->block.stmts) work.push(s->block.stmts);
        if (s->kind == STMT_IF) {
            if (s->if_.then) work.push(s->if_.then);
            if (s->if_.else_) work.push(s->if_.else_);
        }
    }
    return work.out_of_memory;
}

bool is_literal(const AstExpr *e) {
    return e->kind == EXPR_INT || e->kind == EXPR_FLOAT || e->kind == EXPR_STRING || e->kind == EXPR_BOOL;
}

// A const computed at compile time: a @vesk const, or one initialised by a call or a builtin;
// one that already holds a literal has nothing left to compute.
bool const_computed(const AstConst *c) {
    if (!c->init || is_literal(c->init)) return false;
    return c->comptime || c->init->kind == EXPR_CALL || c->init->kind == EXPR_BUILTIN;
}

struct Earliest {
    bool found = false;
    SrcPos pos{};

    void offer(SrcPos p) {
        if (found && (p.line > pos.line || (p.line == pos.line && p.col >= pos.col))) return;
        found = true;
        pos = p;
    }
};

void offer_threads(Earliest &first, const AstThread *t) {
    for (; t; t = t->next) {
        if (t->vesk_blocks) first.offer(t->pos);
        offer_threads(first, t->nested);
    }
}

}  // namespace

bool vesk_comptime_work_at(const AstModule *m, SrcPos *out) {
    if (!m) return false;
    Earliest first;
    if (m->vesk_blocks) first.offer(m->vesk_blocks->pos);
    offer_threads(first, m->threads);
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!struct_is_stub(s) && s->vesk_blocks) first.offer(s->pos);
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->vesk_blocks) first.offer(c->pos);
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE && a->type->component_type.vesk_blocks)
            first.offer(a->pos);
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->comptime || block_has_vesk(f->body)) first.offer(f->pos);
    for (const AstConst *c = m->consts; c; c = c->next)
        if (const_computed(c)) first.offer(c->pos);
    if (first.found) *out = first.pos;
    return first.found;
}
