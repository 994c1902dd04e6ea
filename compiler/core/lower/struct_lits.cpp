// Struct literals: an `alloca` of the struct's size, zeroed first when a field is left out,
// then each initialiser stored at its field: scalars with one store, values that live in
// memory copied in, optionals as their {tag, value} pair.
#include <cstring>

#include "lower/struct_lits.h"

#include "lower/array_lits.h"
#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/moves.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

u32 lwr_lower_struct_lit(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    i32 row = lwr_find_struct(ctx, e->struct_lit.type, e->struct_lit.type_len);
    // A literal of another module's struct, m.Name { ... }: the name's last part is its first entry.
    u32 skip = 0;
    const AstFieldInit *first = e->struct_lit.field_count ? &e->struct_lit.fields[0] : nullptr;
    if (row < 0 && first && !first->value && e->struct_lit.type_len + 1 + first->name_len < 256) {
        char name[256];
        u32 n = e->struct_lit.type_len;
        std::memcpy(name, e->struct_lit.type, n);
        name[n] = '.';
        std::memcpy(name + n + 1, first->name, first->name_len);
        row = lwr_find_struct(ctx, name, n + 1 + first->name_len);
        skip = row >= 0;
    }
    if (row < 0) return lwr_internal_error(ctx, e, "a struct literal of a type with no struct row");
    const StructLayout &s = ctx->structs[row];
    u64 size = lwr_struct_byte_size(ctx, row);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    // A union's members all sit at 0: the one given is written over a zeroed value.
    if (e->struct_lit.field_count - skip < s.field_count || s.union_decl) lwr_emit_memzero(ctx, r, size, pos);
    for (u32 i = skip; i < e->struct_lit.field_count; i++) {
        const AstFieldInit &init = e->struct_lit.fields[i];
        i32 f = lwr_struct_field_index(ctx, row, init.name, init.name_len);
        if (f < 0 || !init.value) continue;
        VKind k;
        lwr_struct_field_vkind(&k, ctx, row, u32(f));
        u64 offset = s.field_offsets[f];
        const AstExpr *v = init.value;
        const TypeRef *ft = s.field_types ? s.field_types[f] : s.union_decl ? s.union_decl->fields[f].type : nullptr;
        if (lwr_vkind_managed(ctx, &k) && k.kind != RT_OPTIONAL) {
            u32 x = k.kind == RT_ARRAY && v->kind == EXPR_ARRAY_LIT ? lwr_lower_array_lit_as(ctx, v, &k) : lwr_lower_expr(ctx, v);
            bool owned = lwr_expr_is_owned_temp(ctx, v) || lwr_try_move_local(ctx, e, v);
            lwr_emit_init_at(ctx, r, offset, x, &k, owned, pos);
            continue;
        }
        if (k.kind == RT_OPTIONAL) {
            // A stored optional: its tag word and the payload inline, from the pair.
            bool owned;
            u32 pair = lwr_lower_optional_pair(ctx, v, &k, &owned);
            lwr_emit_init_at(ctx, r, offset, pair, &k, owned, pos);
            continue;
        }
        u64 width = lwr_vkind_size(ctx, &k);
        if (k.kind == RT_ARRAY && v->kind == EXPR_ARRAY_LIT) {
            const TypeRef *t = lwr_resolve_alias(ctx, ft);
            if (t && t->kind == TYPE_ARRAY) {
                lwr_store_array_lit(ctx, lwr_emit_ptr_add(ctx, r, offset, pos), t->array.elem, lwr_array_type_count(ctx, t), v, pos);
                continue;
            }
        }
        if (k.kind == RT_STRUCT || k.kind == RT_TAGGED || k.kind == RT_VEC || k.kind == RT_ARRAY || k.kind == RT_SLICE ||
            k.kind == RT_FALLIBLE || width > 8) {
            u32 src = kTacNoReg;
            if (k.kind == RT_SLICE && v->kind == EXPR_ARRAY_LIT) src = lwr_array_lit_view(ctx, v, ft);
            if (src == kTacNoReg) src = k.kind == RT_SLICE ? lwr_lower_expr_coerced(ctx, v, RT_SLICE) : lwr_lower_expr(ctx, v);
            lwr_emit_memcpy(ctx, lwr_emit_ptr_add(ctx, r, offset, pos), src, width, pos);
            continue;
        }
        u32 want = k.kind == RT_I64 && v->kind == EXPR_STRING ? RT_PTR : k.kind;
        u32 x = lwr_lower_expr_coerced(ctx, v, want);
        lwr_emit_store_at(ctx, r, offset, x, width && width < 8 ? u32(width) : 8, pos);
    }
    return r;
}
