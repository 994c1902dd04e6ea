// Array literals in memory: element by element into storage that exists, or into a fresh
// zeroed stack slot.
#include "lower/array_lits.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"

void lwr_store_array_lit(LowerCtx *ctx, u32 addr, const TypeRef *elem_type, i64 count, const AstExpr *lit, SrcPos pos) {
    const TypeRef *elem = lwr_resolve_alias(ctx, elem_type);
    u32 kind = elem ? lwr_resolve_rtype_with_enums(ctx, elem) : RT_I64;
    u64 size = 0;
    u32 align = 0;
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
                if (inner > 0 && i64(x->array_lit.elem_count) < inner) lwr_emit_memzero(ctx, slot, size, pos);
                lwr_store_array_lit(ctx, slot, elem->array.elem, inner, x, pos);
            } else {
                lwr_emit_memcpy(ctx, slot, lwr_lower_expr(ctx, x), size, pos);
            }
            continue;
        }
        VKind ek;
        lwr_vkind_of_type(&ek, ctx, elem);
        if (ek.kind == RT_OPTIONAL && ek.payload_kind && ek.payload_kind != RT_OPTIONAL && ek.payload_kind != RT_FALLIBLE &&
            ek.payload_kind != RT_ARRAY) {
            bool owned;
            u32 pair = lwr_lower_optional_pair(ctx, x, &ek, &owned);
            lwr_emit_init_at(ctx, addr, offset, pair, &ek, owned, pos);
            continue;
        }
        if (ek.kind != RT_OPTIONAL && lwr_vkind_managed(ctx, &ek)) {
            lwr_emit_init_at(ctx, addr, offset, lwr_lower_expr(ctx, x), &ek, lwr_expr_is_owned_temp(ctx, x), pos);
            continue;
        }
        if (kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC || kind == RT_SLICE) {
            u32 v = kind == RT_SLICE ? lwr_lower_expr_coerced(ctx, x, RT_SLICE) : lwr_lower_expr(ctx, x);
            lwr_emit_memcpy(ctx, lwr_emit_ptr_add(ctx, addr, i64(offset), pos), v, size, pos);
            continue;
        }
        if (kind == RT_STRING || kind == RT_OPTIONAL || kind == RT_FALLIBLE) {
            lwr_not_lowered(ctx, x, "an array element of this kind");
            continue;
        }
        u32 v = lwr_lower_expr_coerced(ctx, x, kind);
        u32 width = size < 8 && (lwr_is_int_rtype(kind) || kind == RT_BOOL || lwr_is_float_rtype(kind)) ? u32(size) : 8;
        lwr_emit_store_at(ctx, addr, offset, v, width, pos);
    }
}

u32 array_lit_value(LowerCtx *ctx, const TypeRef *array_type, const VKind *kind, const AstExpr *lit, SrcPos pos) {
    u64 size = lwr_vkind_size(ctx, kind);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    lwr_emit_memzero(ctx, r, size, pos);
    const TypeRef *t = lwr_resolve_alias(ctx, array_type);
    lwr_store_array_lit(ctx, r, t && t->kind == TYPE_ARRAY ? t->array.elem : nullptr, lwr_array_type_count(ctx, t), lit, pos);
    return r;
}
