// Conditions: compile-time truth, and conditions lowered straight into branches.
#include <cstring>

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/lookup.h"
#include "lower/stmt.h"

// Limit on how many constants and nested operators are followed. At the limit the answer is "not
// known", so constants that name each other in a ring end the walk instead of recursing forever.
static constexpr u32 kStaticDepth = 16;

// The length tests come first, so memcmp is not handed the text pointers of two empty strings.
static bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

// The module constant a non-local identifier names, or null.
static const AstConst *ident_const(LowerCtx *ctx, const AstExpr *e) {
    // A local hides a module constant of the same name and its value is not known here, so the
    // local lookup has to come first.
    if (!e || e->kind != EXPR_IDENT || lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) return nullptr;
    return lwr_find_const(ctx, e->ident.name, e->ident.name_len);
}

// The text of a string literal, directly or through constants.
static const AstExpr *const_string_lit(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    for (; e && depth < kStaticDepth; depth++) {
        if (e->kind == EXPR_STRING && !e->string_lit.builtin) return e;
        const AstConst *c = ident_const(ctx, e);
        if (!c) return nullptr;
        e = c->init;
    }
    return nullptr;
}

static bool in_declared_range(LowerCtx *ctx, const TypeRef *t, i64 v) {
    t = lwr_resolve_alias(ctx, t);
    if (!t) return true;
    if (t->kind == TYPE_NAMED) return lwr_find_enum(ctx, t->named.name, t->named.name_len) >= 0;
    if (t->kind != TYPE_PRIM) return false;
    switch (t->prim.prim) {
    case TOK_KW_I8: return v >= -128 && v <= 127;
    case TOK_KW_I16: return v >= -32768 && v <= 32767;
    case TOK_KW_I32: return v >= INT32_MIN && v <= INT32_MAX;
    case TOK_KW_I64: return true;
    case TOK_KW_U8: return v >= 0 && v <= 255;
    case TOK_KW_U16: return v >= 0 && v <= 65535;
    // A negative v turns into a huge u64, so one comparison checks both ends: -1 becomes
    // 0xffffffffffffffff and fails.
    case TOK_KW_U32: return u64(v) <= 0xffffffffull;
    case TOK_KW_BOOL: return v == 0 || v == 1;
    default: return false;
    }
}

// Finds the integer behind a literal, an enum variant or a constant. After a false return *out
// must not be read.
bool static_scalar(LowerCtx *ctx, const AstExpr *e, u32 depth, i64 *out) {
    if (!e || depth >= kStaticDepth) return false;
    switch (e->kind) {
    case EXPR_INT: *out = e->int_lit.value; return true;
    case EXPR_BOOL: *out = e->bool_lit.value ? 1 : 0; return true;
    case EXPR_UNARY:
        // Only a minus directly on an integer literal is folded. Subtracting in u64 lets the
        // smallest i64 wrap to itself instead of overflowing.
        if (e->unary.op != TOK_MINUS || !e->unary.operand || e->unary.operand->kind != EXPR_INT) return false;
        *out = i64(0 - u64(e->unary.operand->int_lit.value));
        return true;
    case EXPR_FIELD:
        return e->field.object && e->field.object->kind == EXPR_IDENT &&
               lwr_resolve_enum_variant(ctx, e->field.object->ident.name, e->field.object->ident.name_len, e->field.name, e->field.name_len, out);
    case EXPR_IDENT: {
        const AstConst *c = ident_const(ctx, e);
        i64 v;
        if (!c || !static_scalar(ctx, c->init, depth + 1, &v)) return false;
        // A value outside the declared type is left undecided: a u8 constant initialised with 300
        // yields no answer rather than 300.
        if (c->type && !in_declared_range(ctx, c->type, v)) return false;
        *out = v;
        return true;
    }
    default: return false;
    }
}

// The result has three values: 1 for true, 0 for false and -1 for not known at compile time.
static i32 static_cond(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    if (!e || depth >= kStaticDepth) return -1;
    switch (e->kind) {
    case EXPR_BOOL: return e->bool_lit.value ? 1 : 0;
    case EXPR_IDENT: {
        const AstConst *c = ident_const(ctx, e);
        return c ? static_cond(ctx, c->init, depth + 1) : -1;
    }
    case EXPR_UNARY: {
        if (e->unary.op != TOK_BANG) return -1;
        i32 v = static_cond(ctx, e->unary.operand, depth + 1);
        return v < 0 ? -1 : !v;
    }
    case EXPR_BINARY: {
        u32 op = e->binary.op;
        if (op == TOK_AMPAMP || op == TOK_PIPEPIPE) {
            i32 l = static_cond(ctx, e->binary.left, depth + 1);
            // The left side alone can settle the result, so false && x is 0 even when x is
            // unknown. The reverse does not hold: x && false stays -1.
            if (op == TOK_AMPAMP && l == 0) return 0;
            if (op == TOK_PIPEPIPE && l == 1) return 1;
            i32 r = static_cond(ctx, e->binary.right, depth + 1);
            if (l < 0 || r < 0) return -1;
            return op == TOK_AMPAMP ? (l && r) : (l || r);
        }
        if (op != TOK_EQEQ && op != TOK_BANGEQ) return -1;
        const AstExpr *ls = const_string_lit(ctx, e->binary.left, depth), *rs = const_string_lit(ctx, e->binary.right, depth);
        i32 eq = -1;
        if (ls && rs) eq = same(ls->string_lit.text, ls->string_lit.text_len, rs->string_lit.text, rs->string_lit.text_len);
        else {
            i64 a, b;
            if (static_scalar(ctx, e->binary.left, depth, &a) && static_scalar(ctx, e->binary.right, depth, &b)) eq = a == b;
        }
        if (eq < 0) return -1;
        return op == TOK_EQEQ ? eq : !eq;
    }
    default: return -1;
    }
}

i32 lwr_static_cond(LowerCtx *ctx, const AstExpr *e) { return static_cond(ctx, e, 0); }

// Branches to t when c holds and to f otherwise. The mark acts as a switch: with kTacNoReg a
// leaf's temporaries stay alive, with any other value they are dropped before the branch.
void lower_cond_to(LowerCtx *ctx, const AstExpr *c, u32 t, u32 f, u32 mark) {
    // Each ! swaps the two targets and emits no code of its own.
    while (c && c->kind == EXPR_UNARY && c->unary.op == TOK_BANG) {
        c = c->unary.operand;
        u32 x = t;
        t = f;
        f = x;
    }
    if (c && c->kind == EXPR_BINARY && (c->binary.op == TOK_AMPAMP || c->binary.op == TOK_PIPEPIPE)) {
        // The right operand is tested in m. For a && b, a goes to m or f, then b, lowered in m,
        // goes to t or f.
        u32 m = lwr_new_block(ctx);
        if (c->binary.op == TOK_AMPAMP) lower_cond_to(ctx, c->binary.left, m, f, mark);
        else lower_cond_to(ctx, c->binary.left, t, m, mark);
        ctx->block = m;
        u32 saved = ctx->cmp_depth;
        ctx->cmp_depth = 0;
        // A real mark is passed even if this call got kTacNoReg, so the right operand's
        // temporaries are dropped before its branches.
        lower_cond_to(ctx, c->binary.right, t, f, ctx->temp_count);
        ctx->cmp_depth = saved;
        return;
    }
    u32 leaf = ctx->temp_count;
    // A missing condition counts as false and goes to the current f.
    u32 r = c ? lwr_lower_expr(ctx, c) : lwr_emit_const(ctx, 0, RT_BOOL, SrcPos{});
    // What the test made is dropped before it branches: a later operand runs on some paths
    // only, and a loop's condition runs once an iteration.
    if (mark != kTacNoReg) lwr_temp_flush(ctx, leaf, c ? c->pos : SrcPos{});
    lwr_emit_branch(ctx, r, t, f, c ? c->pos : SrcPos{});
}

// Temporaries of the leftmost operand outlive its branch here, so dropping them is left to the
// caller.
void lwr_lower_cond(LowerCtx *ctx, const AstExpr *e, u32 t, u32 f) { lower_cond_to(ctx, e, t, f, kTacNoReg); }

void lwr_lower_cond_flushed(LowerCtx *ctx, const AstExpr *e, u32 t, u32 f) {
    u32 saved = ctx->cmp_depth;
    ctx->cmp_depth = 0;
    lower_cond_to(ctx, e, t, f, ctx->temp_count);
    ctx->cmp_depth = saved;
}
