// The memo of the type queries: each answer is computed once per expression while the
// context it depends on holds, so queries that ask about an object twice (a field's row, then
// its declared type) stay linear, and a postfix chain (a.p.p..., p.get().get()..., q[0].p...)
// is answered from its innermost link outwards in a loop instead of by deep recursion.
#pragma once

#include "lower/lower.h"

enum LwrQueryKind : u32 {
    LWR_Q_TYPE_REF = 0,     // lwr_expr_type_ref
    LWR_Q_STRUCT_IDX = 1,   // lwr_expr_struct_idx
    LWR_Q_RTYPE = 2,        // lwr_expr_rtype_kind
    LWR_Q_COMP_LAYOUT = 3,  // lwr_expr_comp_layout
    LWR_Q_IS_STRING = 4,    // lwr_expr_is_string
    LWR_Q_PRIMED = 5,       // every kind above is kept for the expression
    LWR_Q_DOTTED = 6,       // links down to the first name of a field chain (lwr_dotted_first)
};

// The kept answer of the query about the expression, when there is one for the context as it
// is now.
bool lwr_memo_find(LowerCtx *ctx, u32 kind, const AstExpr *e, u64 *value);
// Keeps an answer for the context as it is now (dropped when the arena says no).
void lwr_memo_keep(LowerCtx *ctx, u32 kind, const AstExpr *e, u64 value);
// The context changed in a way the memo cannot see (a local added, named, hidden or shown, a
// narrowing added, a statement begun or ended): every answer is forgotten.
void lwr_memo_forget(LowerCtx *ctx);
// Answers every query kind for the links of a long postfix chain below the expression, from the
// innermost outwards, so that asking about the expression recurses one link deep.
void lwr_memo_prime(LowerCtx *ctx, const AstExpr *e);

// Counts the nesting of one query; past the limit a query gives its default answer, which is
// never kept, so a chain deeper than lowering accepts never takes the machine stack.
struct QueryDepth {
    LowerCtx *ctx;
    bool ok;
    explicit QueryDepth(LowerCtx *c) : ctx(c), ok(++c->query_depth <= kLwrExprDepthMax) {
        if (!ok) c->memo.cuts++;
    }
    ~QueryDepth() { ctx->query_depth--; }
};
