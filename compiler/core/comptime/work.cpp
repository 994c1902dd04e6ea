/*
 * Finds the code of a parsed module that has to run at compile time, and takes @vesk blocks out of
 * function bodies again. Searching, visiting and unlinking share walk_links, which hands its
 * visitor the link to a statement rather than the statement, so that the visitor can rewrite the
 * list. Its narrow form settles where a block runs: visiting and dropping both use it and so reach
 * the same blocks, while the stray search looks into the statements it leaves closed. Visiting has
 * to come before dropping, which unlinks what would be visited.
 */
#include "comptime/work.h"

#include "check/marks.h"
#include "comptime/comptime.h"
#include "front/work_stack.h"

namespace {

// Visits the statement links of a list in source order: every statement, and, with `all`, the
// statements inside every kind of statement; otherwise only inside block statements and the
// branches of an if (where a @vesk block runs).
template <typename Visit>
bool walk_links(AstStmt **head, bool all, Visit visit) {
    WorkStack<AstStmt **> work;
    if (*head) work.push(head);
    AstStmt **link;
    while (work.pop(&link)) {
        AstStmt *s = *link;
        if (!s) continue;
        if (!visit(link)) return false;
        // The visit may have unlinked s: what stands at the link now comes next.
        if (*link != s) {
            // With two blocks in a row, unlinking the first puts the second at this same link, so
            // moving on to s->next would leave the second unvisited.
            work.push(link);
            continue;
        }
        // The stack pops the last push first, so later source is pushed earlier: the next
        // statement, then else, then then, and match arms from the last down. For "if c { a } else
        // { b } d" the pops give a, b, d.
        if (s->next) work.push(&s->next);
        auto inner = [&](AstStmt **p) {
            if (*p) work.push(p);
        };
        switch (s->kind) {
        case STMT_BLOCK: inner(&s->block.stmts); break;
        case STMT_IF:
            inner(&s->if_.else_);
            inner(&s->if_.then);
            break;
        case STMT_WHILE:
            if (all) inner(&s->while_.body);
            break;
        case STMT_FOR:
            if (all) inner(&s->for_.body);
            break;
        case STMT_DEFER:
        case STMT_ERRDEFER:
            if (all) inner(&s->defer.stmt);
            break;
        case STMT_MATCH:
            for (u32 i = s->match.arm_count; all && i-- > 0;) inner(&s->match.arms[i].body);
            break;
        case STMT_CT_MATCH:
            for (u32 i = s->ct_match.arm_count; all && i-- > 0;) inner(&s->ct_match.arms[i].body);
            break;
        default: break;
        }
    }
    return !work.out_of_memory;
}

bool runs_blocks(const AstFn *f) { return f->body && !f->comptime && !f->extern_ && !fn_is_stub(f); }

// A @vesk block anywhere in the body: one that runs, or one that never would, which is refused.
bool block_has_vesk(AstStmt *body) {
    bool found = false;
    walk_links(&body, true, [&](AstStmt **link) {
        // Overwritten at each statement, yet right at the end, because the walk stops at the first
        // hit.
        found = (*link)->kind == STMT_VESK_BLOCK;
        return !found;
    });
    return found;
}

// Declarations are offered kind by kind, not in source order, so the smallest line, then column,
// has to be kept: after 10:5, an offer of 12:1 is ignored and 10:3 replaces it.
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
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE && a->type->component_type->vesk_blocks)
            first.offer(a->pos);
    // A @vesk fn counts whatever its body holds. The cast only satisfies the walker's parameter
    // type, as this visitor changes nothing.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->comptime || block_has_vesk(const_cast<AstStmt *>(f->body))) first.offer(f->pos);
    for (const AstConst *c = m->consts; c; c = c->next)
        if (vesk_ct_const_runs(c)) first.offer(c->pos);
    // When nothing was found, *out keeps what the caller had in it.
    if (first.found) *out = first.pos;
    return first.found;
}

void vesk_comptime_fn_blocks(AstModule *m, void (*visit)(void *user, AstFn *fn, AstStmt *block), void *user) {
    for (AstFn *f = m->functions; f; f = f->next) {
        if (!runs_blocks(f)) continue;
        // The walk reads the block's next pointer after the callback returns, so the callback must
        // leave the block allocated.
        walk_links(&f->body, false, [&](AstStmt **link) {
            if ((*link)->kind == STMT_VESK_BLOCK) visit(user, f, *link);
            return true;
        });
    }
}

void vesk_comptime_drop_fn_blocks(AstModule *m) {
    for (AstFn *f = m->functions; f; f = f->next) {
        if (!runs_blocks(f)) continue;
        walk_links(&f->body, false, [&](AstStmt **link) {
            // Only the link changes: the block keeps its own next pointer and its memory is not
            // freed here.
            if ((*link)->kind == STMT_VESK_BLOCK) *link = (*link)->next;
            return true;
        });
    }
}

bool vesk_comptime_stray_block(AstModule *m, SrcPos *out) {
    bool found = false;
    auto detect = [&](AstStmt **link) {
        if ((*link)->kind != STMT_VESK_BLOCK) return true;
        *out = (*link)->pos;
        found = true;
        return false;
    };
    for (AstFn *f = m->functions; f && !found; f = f->next) {
        if (!runs_blocks(f)) continue;
        // Where the blocks that run are sought, a loop, a match arm or a defer holds only
        // blocks that never would.
        walk_links(&f->body, false, [&](AstStmt **link) {
            // The outer walk is narrow and opens the closed statements with a full walk, so a
            // block under an if inside a loop is found as well. The inner results are ignored
            // because found carries the hit out and stops both loops.
            AstStmt *s = *link;
            switch (s->kind) {
            case STMT_WHILE: walk_links(&s->while_.body, true, detect); break;
            case STMT_FOR: walk_links(&s->for_.body, true, detect); break;
            case STMT_DEFER:
            case STMT_ERRDEFER: walk_links(&s->defer.stmt, true, detect); break;
            case STMT_MATCH:
                for (u32 i = 0; i < s->match.arm_count && !found; i++) walk_links(&s->match.arms[i].body, true, detect);
                break;
            case STMT_CT_MATCH:
                for (u32 i = 0; i < s->ct_match.arm_count && !found; i++) walk_links(&s->ct_match.arms[i].body, true, detect);
                break;
            default: break;
            }
            return !found;
        });
    }
    return found;
}

bool thread_has_vesk(const AstThread *t) {
    // Nested threads are a tree: a stack of the threads still to look at.
    WorkStack<const AstThread *> work;
    if (t) work.push(t);
    const AstThread *n;
    while (work.pop(&n)) {
        if (n->vesk_blocks) return true;
        for (const AstThread *c = n->nested; c; c = c->next) work.push(c);
        // A failed push means part of the tree would go unseen, so the answer falls to yes rather
        // than a no that was not established.
        if (work.out_of_memory) return true;
    }
    return false;
}
