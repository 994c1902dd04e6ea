// Array literals in memory: element by element into storage that exists, or into a fresh
// zeroed stack slot.
#include "lower/array_lits.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"

// Works out each element's offset as index times element size and picks the store by element kind:
// inner arrays recurse or are copied, optionals and managed values are initialised with their
// ownership, aggregates are block-copied and scalars stored by width.
void lwr_store_array_lit(LowerCtx *ctx, u32 addr, const TypeRef *elem_type, i64 count, const AstExpr *lit, SrcPos pos) {
    const TypeRef *elem = lwr_resolve_alias(ctx, elem_type);
    u32 kind = elem ? lwr_resolve_rtype_with_enums(ctx, elem) : RT_I64;
    u64 size = 0;
    u32 align = 0;
    // An unknown or zero-sized element type falls back to 8-byte words; a stride of 0 would put
    // every element at offset 0.
    if (!elem || !lwr_type_layout(ctx, elem, &size, &align) || size == 0) size = 8;
    u32 n = lit->array_lit.elem_count;
    if (count >= 0 && count < i64(n)) n = u32(count);
    for (u32 i = 0; i < n; i++) {
        const AstExpr *x = lit->array_lit.elems[i];
        u64 offset = u64(i) * size;
        if (elem && elem->kind == TYPE_ARRAY) {
            u32 slot = lwr_emit_ptr_add(ctx, addr, i64(offset), pos);
            if (x->kind == EXPR_ARRAY_LIT) {
                i64 inner = lwr_array_type_count(ctx, elem);
                // A short inner literal leaves a tail that the recursive call does not write, so
                // the whole inner array is zeroed first: two values for an inner count of 4 leave
                // the last two zero.
                if (inner > 0 && i64(x->array_lit.elem_count) < inner) lwr_emit_memzero(ctx, slot, size, pos);
                lwr_store_array_lit(ctx, slot, elem->array.elem, inner, x, pos);
            } else {
                lwr_emit_memcpy(ctx, slot, lwr_lower_expr(ctx, x), size, pos);
            }
            continue;
        }
        VKind ek;
        lwr_vkind_of_type(&ek, ctx, elem);
        // Optionals are taken before the managed test because lowering the pair also reports
        // whether it is owned, which the initialising store needs.
        if (ek.kind == RT_OPTIONAL) {
            bool owned;
            u32 pair = lwr_lower_optional_pair(ctx, x, &ek, &owned);
            lwr_emit_init_at(ctx, addr, offset, pair, &ek, owned, pos);
            continue;
        }
        if (lwr_vkind_managed(ctx, &ek) || kind == RT_STRING || kind == RT_FALLIBLE) {
            lwr_emit_init_at(ctx, addr, offset, lwr_lower_expr_as(ctx, x, &ek), &ek, lwr_expr_is_owned_temp(ctx, x), pos);
            continue;
        }
        if (kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC || kind == RT_SLICE) {
            // The lowered value is used as an address here, so size bytes are copied from it
            // rather than the register being stored.
            u32 v = kind == RT_SLICE ? lwr_lower_slice_value(ctx, x, elem) : lwr_lower_expr(ctx, x);
            lwr_emit_memcpy(ctx, lwr_emit_ptr_add(ctx, addr, i64(offset), pos), v, size, pos);
            continue;
        }
        u32 v = lwr_lower_expr_coerced(ctx, x, kind);
        // Narrow numbers and bools are stored at their own size: with 4-byte elements, an 8-byte
        // store at offset 4 would run into the element at offset 8.
        u32 width = size < 8 && (lwr_is_int_rtype(kind) || kind == RT_BOOL || lwr_is_float_rtype(kind)) ? u32(size) : 8;
        lwr_emit_store_at(ctx, addr, offset, v, width, pos);
    }
}

u32 array_lit_value(LowerCtx *ctx, const TypeRef *array_type, const VKind *kind, const AstExpr *lit, SrcPos pos) {
    u64 size = lwr_vkind_size(ctx, kind);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The slot takes at least 8 bytes even for a zero-sized kind, while the zeroing below covers
    // only the real size.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    lwr_emit_memzero(ctx, r, size, pos);
    const TypeRef *t = lwr_resolve_alias(ctx, array_type);
    // When the resolved type is not an array, the null element type makes the store use 8-byte
    // words.
    lwr_store_array_lit(ctx, r, t && t->kind == TYPE_ARRAY ? t->array.elem : nullptr, lwr_array_type_count(ctx, t), lit, pos);
    return r;
}

namespace {

// An array kind of count elements of the element kind of a.
VKind array_of(const VKind *a, i32 count) {
    VKind k = *a;
    k.elem_count = count;
    return k;
}

// Flat elements each literal element stands for.
i32 group_size(LowerCtx *ctx, const AstExpr *lit, const VKind *a) {
    // The kind holds a flat element count, so the nesting is recovered from the literal. With 6
    // flat elements, a literal of two inner literals gives 6 / 2 = 3, as does one of two
    // expressions typed as 3-element arrays; six scalars give 1. The caller ensures that the count
    // is positive.
    i32 n = a->elem_count;
    u32 len = lit->array_lit.elem_count;
    // An empty literal has no first element to inspect and would make the modulo below divide by
    // zero.
    if (!len) return 1;
    for (u32 i = 0; i < len; i++) {
        const AstExpr *x = lit->array_lit.elems[i];
        if (!x || x->kind == EXPR_ARRAY_LIT) continue;
        VKind xk;
        lwr_vkind_of_type(&xk, ctx, lwr_expr_type_ref(ctx, x));
        if (xk.kind == RT_ARRAY && xk.elem_count > 0 && xk.elem_kind == a->elem_kind && n % xk.elem_count == 0 &&
            i64(len) == n / xk.elem_count)
            return xk.elem_count;
        // Only the first element that is not an array literal is examined; if its type does not
        // fit, the shape of the first element decides.
        break;
    }
    const AstExpr *first = lit->array_lit.elems[0];
    if (i64(len) <= n && n % i64(len) == 0 && first && first->kind == EXPR_ARRAY_LIT) return i32(n / i64(len));
    return 1;
}

// The literal's elements are array literals standing for inner arrays (of one element or
// more) of the flat element kind; elements that are slices or optionals take theirs whole.
bool nested_lit(const AstExpr *lit, const VKind *elem) {
    // Needed when the group size is 1: three one-element literals filling 3 flat elements give 3 /
    // 3 = 1, yet each must still be lowered as an array.
    return lit->array_lit.elem_count && lit->array_lit.elems[0] && lit->array_lit.elems[0]->kind == EXPR_ARRAY_LIT &&
           elem->kind != RT_SLICE && elem->kind != RT_OPTIONAL;
}

}  // namespace

u32 lwr_lower_array_lit_as(LowerCtx *ctx, const AstExpr *lit, const VKind *array) {
    SrcPos pos = lit->pos;
    u64 size = lwr_vkind_size(ctx, array);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    lwr_emit_memzero(ctx, r, size, pos);
    // Without a positive count the zeroed slot is returned as it is, and none of the literal's
    // elements are lowered.
    if (array->kind != RT_ARRAY || array->elem_count <= 0) return r;
    i32 g = group_size(ctx, lit, array);
    VKind e;
    lwr_vkind_elem(&e, array);
    VKind k = g > 1 || nested_lit(lit, &e) ? array_of(array, g) : e;
    // The stride covers a whole group: groups of 3 elements of 4 bytes start at offsets 0, 12, 24.
    u64 stride = u64(g) * lwr_vkind_size(ctx, &e);
    i64 placed = 0;
    // A group that would pass the end of the array is neither lowered nor stored; with 6 flat
    // elements and groups of 3, the loop stops once placed reaches 6.
    for (u32 i = 0; i < lit->array_lit.elem_count && placed + g <= array->elem_count; i++, placed += g) {
        const AstExpr *x = lit->array_lit.elems[i];
        u32 offset = u32(u64(i) * stride);
        bool owned;
        u32 v;
        if (k.kind == RT_OPTIONAL) {
            v = lwr_lower_optional_pair(ctx, x, &k, &owned);
        } else {
            // The inner call receives the group as its whole array and derives the next level
            // itself: 12 flat elements in two literals give 6, then three literals inside each
            // give 2.
            if (k.kind == RT_ARRAY && x->kind == EXPR_ARRAY_LIT) v = lwr_lower_array_lit_as(ctx, x, &k);
            else if (k.kind == RT_SLICE) v = lwr_lower_expr_coerced(ctx, x, RT_SLICE);
            else if (lwr_vkind_is_wide(&k)) v = lwr_lower_expr_as(ctx, x, &k);
            else v = lwr_lower_expr_coerced(ctx, x, k.kind);
            owned = lwr_expr_is_owned_temp(ctx, x);
        }
        lwr_emit_init_at(ctx, r, offset, v, &k, owned, pos);
    }
    return r;
}

u32 lwr_lower_expr_as(LowerCtx *ctx, const AstExpr *e, const VKind *k) {
    if (e && e->kind == EXPR_ARRAY_LIT && k->kind == RT_ARRAY && k->elem_count > 0) {
        u32 el = k->elem_kind;
        // Array literals of other element kinds, such as plain integers, fall through to
        // lwr_lower_expr, which is not given k.
        if (el == RT_STRING || k->struct_idx >= 0 || k->tagged_idx >= 0 || (el == RT_OPTIONAL && k->payload_kind))
            return lwr_lower_array_lit_as(ctx, e, k);
    }
    return lwr_lower_expr(ctx, e);
}

u32 lwr_lower_payload_as(LowerCtx *ctx, const AstExpr *e, const VKind *k) {
    // Unlike lwr_lower_expr_as, this does not look at the element kind, so literals of plain
    // numbers are laid out by k too.
    if (e && e->kind == EXPR_ARRAY_LIT && k->kind == RT_ARRAY && k->elem_count > 0) return lwr_lower_array_lit_as(ctx, e, k);
    if (!lwr_vkind_is_wide(k) || k->kind == RT_SLICE) return lwr_lower_expr_coerced(ctx, e, k->kind);
    return lwr_lower_expr_as(ctx, e, k);
}
