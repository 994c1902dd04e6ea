// The statement checker: one statement at a time, recursing into the statements it holds,
// keeping the scope rows in step with the blocks of the source and writing what it infers
// (the types of declarations written without one, array literal types) into the tree.
#pragma once

#include "check/check.h"
#include "front/work_stack.h"

// A null statement, or one of a kind this checker does not know, is ignored.
void check_stmt(TcContext *ctx, AstStmt *stmt);
// A body in its own scope: the statements of a block, or the statement and those linked after it.
void check_body(TcContext *ctx, AstStmt *body);
// The statements of a body, one by one, in the current scope.
void check_body_stmts(TcContext *ctx, AstStmt *body);

// Control never leaves the statement normally.
bool stmt_diverges(const AstStmt *stmt);
// A bare `or return` (returning no value) may leave a function of this result type.
bool bare_or_return_on_null_ok(const RType &result);
// The element type of an array literal with at least one element. flag, when given, is set
// when the first element is an integer literal (whose type a typed place decides).
RType lit_elem_type(TcContext *ctx, AstExpr *lit, u8 *flag);

// Visits every statement of the list and of the bodies nested in them (branches, loop bodies,
// arms, deferred statements, blocks), outer before inner, until visit returns false; false
// then. The lists wait on a heap stack: an `else if` chain nests as deep as the source makes
// it. A stack the heap refused to grow ends the walk, and it answers false.
template <typename Visit>
bool each_nested_stmt(const AstStmt *stmts, Visit visit) {
    WorkStack<const AstStmt *> lists;
    lists.push(stmts);
    const AstStmt *s;
    auto body = [&](const AstStmt *b) {
        if (b) lists.push(b);
    };
    while (lists.pop(&s)) {
        for (; s; s = s->next) {
            if (!visit(s)) return false;
            switch (s->kind) {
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
            case STMT_DEFER:
            case STMT_ERRDEFER: body(s->defer.stmt); break;
            default: break;
            }
        }
    }
    return !lists.out_of_memory;
}
