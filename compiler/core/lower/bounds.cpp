// Index bound proofs: loop facts, static lengths and the check decision.
#include "lower/bounds.h"

#include <cstring>

#include "lower/emit.h"
#include "lower/expr_types.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/services.h"

// Lengths are compared first, so memcmp reads only as many bytes as both names have. Two empty
// names are equal without touching either pointer.
static bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

// A proven pair matches by spelling alone, and only when both sides are plain identifiers.
// Something like a[i + 1] is not matched here and is left to the range proof.
bool lwr_index_proven(LowerCtx *ctx, const AstExpr *array, const AstExpr *index) {
    if (!array || !index || array->kind != EXPR_IDENT || index->kind != EXPR_IDENT) return false;
    for (u32 i = 0; i < ctx->proven_count; i++) {
        const ProvenPair &p = ctx->proven[i];
        if (same(p.index, p.index_len, index->ident.name, index->ident.name_len) && same(p.array, p.array_len, array->ident.name, array->ident.name_len))
            return true;
    }
    return false;
}

bool ranged_var(LowerCtx *ctx, const AstExpr *e, i64 *low, i64 *high) {
    if (!e || e->kind != EXPR_IDENT) return false;
    // The walk runs from the newest entry to the oldest, so when a name is recorded twice the
    // later range wins.
    for (u32 i = ctx->ranged_count; i-- > 0;) {
        const RangedVar &r = ctx->ranged[i];
        if (same(r.name, r.name_len, e->ident.name, e->ident.name_len)) {
            *low = r.low;
            *high = r.high;
            return true;
        }
    }
    return false;
}

// Both lists are compacted in place. The write position n never passes the read position i, and
// the surviving entries keep their order, which the newest-first search in ranged_var depends on.
void lwr_forget_index_facts(LowerCtx *ctx, const char *name, u32 len) {
    u32 n = 0;
    for (u32 i = 0; i < ctx->proven_count; i++) {
        const ProvenPair &p = ctx->proven[i];
        // A pair ties two names together, so a change to either the index or the array drops it.
        if (same(p.index, p.index_len, name, len) || same(p.array, p.array_len, name, len)) continue;
        ctx->proven[n++] = p;
    }
    ctx->proven_count = n;
    n = 0;
    for (u32 i = 0; i < ctx->ranged_count; i++) {
        if (same(ctx->ranged[i].name, ctx->ranged[i].name_len, name, len)) continue;
        ctx->ranged[n++] = ctx->ranged[i];
    }
    ctx->ranged_count = n;
}

// Caps every operand of the range proof at 2^40 in magnitude, so a sum stays within 2^41 and
// cannot overflow an i64.
static constexpr i64 kProofBound = i64(1) << 40;

// Accepts a ranged variable, the variable plus or minus a literal, or a literal plus the variable.
// Any other shape returns false, which means not proven rather than out of range.
bool lwr_index_in_range(LowerCtx *ctx, const AstExpr *index, i64 length) {
    if (!index || length <= 0) return false;
    i64 lo, hi, d = 0;
    if (index->kind == EXPR_IDENT) {
        if (!ranged_var(ctx, index, &lo, &hi)) return false;
    } else if (index->kind == EXPR_BINARY && (index->binary.op == TOK_PLUS || index->binary.op == TOK_MINUS)) {
        const AstExpr *l = index->binary.left, *r = index->binary.right;
        if (ranged_var(ctx, l, &lo, &hi) && r && r->kind == EXPR_INT) {
            d = index->binary.op == TOK_PLUS ? r->int_lit.value : -r->int_lit.value;
            if (r->int_lit.value == INT64_MIN) return false;
        } else if (index->binary.op == TOK_PLUS && l && l->kind == EXPR_INT && ranged_var(ctx, r, &lo, &hi)) {
            d = l->int_lit.value;
        } else {
            return false;
        }
    } else {
        return false;
    }
    if (d < -kProofBound || d > kProofBound || lo < -kProofBound || hi > kProofBound) return false;
    // Both ends of the range are inclusive. With i in 0..9, i + 1 reaches 10, so it is proven for
    // length 11 but not for length 10; i - 1 fails because its low end is -1.
    return d + lo >= 0 && d + hi < length;
}

static const AstConst *module_const(LowerCtx *ctx, const char *name, u32 len) { return lwr_find_const(ctx, name, len); }

// Returns -1 when the name is not a constant with an array literal, so an empty literal can still
// report 0. A positive count from the declared type wins over the number of elements written.
i64 const_array_lit_len(LowerCtx *ctx, const char *name, u32 len) {
    const AstConst *c = module_const(ctx, name, len);
    if (!c || !c->init || c->init->kind != EXPR_ARRAY_LIT) return -1;
    if (c->type) {
        i64 n = lwr_array_type_count(ctx, lwr_resolve_alias(ctx, c->type));
        if (n > 0) return n;
    }
    return c->init->array_lit.elem_count;
}

// Unlike const_array_lit_len, this gives 0 for no known length, and an array type is enough
// without a literal.
i64 const_array_len(LowerCtx *ctx, const char *name, u32 len) {
    const AstConst *c = module_const(ctx, name, len);
    if (!c) return 0;
    const TypeRef *t = lwr_resolve_alias(ctx, c->type);
    if (t && t->kind == TYPE_ARRAY) return lwr_array_type_count(ctx, t);
    if (c->init && c->init->kind == EXPR_ARRAY_LIT) return c->init->array_lit.elem_count;
    return 0;
}

// The result has three cases: dynamic set means the length exists only at run time, a positive
// return is a fixed count, and 0 with dynamic clear means no usable length was found.
i64 index_static_len(LowerCtx *ctx, const AstExpr *e, u8 *dynamic) {
    *dynamic = 0;
    if (!e) return 0;
    if (e->kind == EXPR_IDENT) {
        // Locals are looked up first and every path in this branch returns, so a local hides a
        // global or constant of the same name.
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) {
            if (l->is_slice || l->rtype == RT_STRING || l->rtype == RT_SLICE) {
                *dynamic = 1;
                return 0;
            }
            if (l->array_count >= 0) return l->array_count;
            const TypeRef *t = lwr_resolve_alias(ctx, l->decl_type);
            // A pointer to an array is checked against the count its type gives.
            if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
            if (t && t->kind == TYPE_ARRAY) return lwr_array_type_count(ctx, t);
            return 0;
        }
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        if (g < 0) {
            const AstConst *c = module_const(ctx, e->ident.name, e->ident.name_len);
            const TypeRef *ct = c ? lwr_resolve_alias(ctx, c->type) : nullptr;
            if (ct && ct->kind == TYPE_SLICE) {
                *dynamic = 1;
                return 0;
            }
            i64 n = const_array_len(ctx, e->ident.name, e->ident.name_len);
            if (n > 0) return n;
        } else if (ctx->globals[g].array_count > 0) {
            return ctx->globals[g].array_count;
        }
    }
    if (lwr_expr_is_string(ctx, e) || lwr_expr_slice_elem_type(ctx, e)) {
        *dynamic = 1;
        return 0;
    }
    if (e->kind == EXPR_ARRAY_LIT) return e->array_lit.elem_count;
    if (e->kind == EXPR_FIELD) {
        i32 row = lwr_expr_struct_idx(ctx, e->field.object);
        i32 f = lwr_struct_field_index(ctx, row, e->field.name, e->field.name_len);
        // The field index is tested before the struct row is used to index the table.
        if (f >= 0 && ctx->structs[row].field_rtypes[f] == RT_ARRAY) return ctx->structs[row].field_array_counts[f];
    }
    u8 through;
    const TypeRef *t = lwr_expr_array_type(ctx, e, &through);
    return t ? lwr_array_type_count(ctx, t) : 0;
}

// kTacNoReg tells the caller to emit no check, either because checking is off or because no length
// is known.
u32 lwr_index_len(LowerCtx *ctx, const AstExpr *indexed, u32 value, SrcPos pos) {
    if (!lwr_bounds_checked(ctx)) return kTacNoReg;
    u8 dynamic;
    i64 n = index_static_len(ctx, indexed, &dynamic);
    if (dynamic) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(value), tac_imm(8), 8), pos);
        return r;
    }
    if (n > 0) return lwr_emit_const(ctx, n, RT_I64, pos);
    return kTacNoReg;
}

// Proofs run before any length code is emitted, so a proven access adds no instructions.
void lwr_check_index(LowerCtx *ctx, const AstExpr *indexed, u32 value, const AstExpr *index, u32 index_reg, SrcPos pos) {
    if (!lwr_bounds_checked(ctx) || lwr_index_proven(ctx, indexed, index)) return;
    u8 dynamic;
    i64 n = index_static_len(ctx, indexed, &dynamic);
    if (!dynamic && n > 0) {
        if (lwr_index_in_range(ctx, index, n)) return;
        // For n = 4 the literal 3 needs no check, while 4 or -1 goes on to the emitted one.
        if (index && index->kind == EXPR_INT && index->int_lit.value >= 0 && index->int_lit.value < n) return;
    }
    u32 len = lwr_index_len(ctx, indexed, value, pos);
    if (len == kTacNoReg) return;
    lwr_emit_bounds_check(ctx, index_reg, len, pos);
}
