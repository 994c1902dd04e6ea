// Local declarations: `let` and `var` (and `const`, rewritten as a `let`). The local's kind
// comes from the declared type or the initializer; aggregates hold the address of their
// stack storage.
#include "lower/stmt.h"

#include <cstdio>

#include "lower/array_lits.h"
#include "lower/cabi.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/moves.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/vec.h"
#include "lower/view_temps.h"

namespace {

void store_local(LowerCtx *ctx, u32 slot, u32 value, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(value), 0), pos);
}

u32 emit_alloca(LowerCtx *ctx, u64 size, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    return r;
}

// The storage of the declared local, refused past what any target holds.
u32 local_storage(LowerCtx *ctx, const AstStmt *s, u64 size) {
    if (size > kVeskSizeMax) {
        char what[300];
        std::snprintf(what, sizeof what, "the local '%.*s'", int(s->let.name_len > 200 ? 200 : s->let.name_len), s->let.name);
        lwr_size_error(ctx, s->pos, what);
        size = 8;
    }
    return emit_alloca(ctx, size, s->pos);
}

// Bytes of one element of an array type (8 when unknown or 0).
u64 elem_size(LowerCtx *ctx, const TypeRef *elem) {
    u64 size = 0;
    u32 align = 0;
    if (!elem || !lwr_type_layout(ctx, elem, &size, &align) || size == 0) return 8;
    return size;
}

const LocalEntry *ident_local(LowerCtx *ctx, const AstExpr *e) {
    return e && e->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len) : nullptr;
}

// An array local: zeroed storage unless the literal fills it, then the literal or a copy.
void init_array(LowerCtx *ctx, u32 index, const AstStmt *s, const TypeRef *type) {
    const AstExpr *init = s->let.init;
    LocalEntry *l = &ctx->locals[index];
    i64 count = lwr_array_type_count(ctx, type);
    const TypeRef *elem = type->array.elem;
    l->array_count = count > 0 ? i32(count) : 0;
    l->elem_type = const_cast<TypeRef *>(elem);
    l->array_elem_rtype = elem ? lwr_resolve_rtype_with_enums(ctx, elem) : RT_I64;
    const TypeRef *re = lwr_resolve_alias(ctx, elem);
    if (re && re->kind == TYPE_NAMED) l->elem_struct_idx = lwr_find_struct(ctx, re->named.name, re->named.name_len);
    u32 slot = l->tac_local;
    VKind k;
    lwr_vkind_of_type(&k, ctx, type);
    bool managed = lwr_vkind_managed(ctx, &k);
    if (managed) lwr_register_local_drop(ctx);
    u64 size = vesk_size_mul(elem_size(ctx, elem), u64(count > 0 ? count : 0));
    u32 addr = local_storage(ctx, s, size);
    bool filled = init && init->kind == EXPR_ARRAY_LIT && count > 0 && i64(init->array_lit.elem_count) >= count;
    if (!filled && !(s->kind == STMT_VAR && s->let.uninitialized)) lwr_emit_memzero_loop(ctx, addr, size, s->pos);
    store_local(ctx, slot, addr, s->pos);
    if (!init) return;
    if (init->kind == EXPR_ARRAY_LIT) {
        lwr_store_array_lit(ctx, addr, elem, count, init, init->pos);
        return;
    }
    u32 src = lwr_lower_expr(ctx, init);
    if (managed && !lwr_expr_is_owned_temp(ctx, init) && !lwr_try_move_local(ctx, init, init)) lwr_emit_copy_into(ctx, addr, src, &k, s->pos);
    else lwr_emit_memcpy(ctx, addr, src, size, s->pos);
}

// A local that owns memory (a string, a struct or tagged union holding one): a fresh value is
// kept as it is, any other is copied; without an initializer, zeroed storage (an empty string).
void init_managed(LowerCtx *ctx, u32 index, const AstStmt *s, const VKind *k) {
    const AstExpr *init = s->let.init;
    u32 slot = ctx->locals[index].tac_local;
    lwr_register_local_drop(ctx);
    if (!init) {
        u64 size = lwr_vkind_size(ctx, k);
        u32 addr = local_storage(ctx, s, size);
        lwr_emit_memzero(ctx, addr, size, s->pos);
        store_local(ctx, slot, addr, s->pos);
        return;
    }
    u32 v = lwr_lower_expr(ctx, init);
    if (!lwr_expr_is_owned_temp(ctx, init) && !lwr_try_move_local(ctx, init, init)) v = lwr_emit_copy_value(ctx, v, k, s->pos);
    store_local(ctx, slot, v, s->pos);
}

// A slice local: a 16-byte {data, length} descriptor of its own.
void init_slice(LowerCtx *ctx, u32 index, const AstStmt *s) {
    const AstExpr *init = s->let.init;
    LocalEntry *l = &ctx->locals[index];
    l->is_slice = 1;
    u32 slot = l->tac_local;
    const TypeRef *t = lwr_resolve_alias(ctx, s->let.type);
    if (t && t->kind == TYPE_SLICE) {
        l->elem_type = t->slice.elem;
        l->elem_rtype = t->slice.elem ? lwr_resolve_rtype_with_enums(ctx, t->slice.elem) : RT_U8;
    }
    const LocalEntry *src = ident_local(ctx, init);
    if (src && src->rtype == RT_ARRAY && src->array_count >= 0) {
        u32 data = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, data, tac_imm(src->tac_local), tac_none(), 0), s->pos);
        u32 len = lwr_emit_const(ctx, src->array_count, RT_I64, s->pos);
        u32 desc = emit_alloca(ctx, 16, s->pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(desc), tac_reg(data), 0), s->pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(desc), tac_reg(len), 8), s->pos);
        store_local(ctx, slot, desc, s->pos);
        return;
    }
    if (init && init->kind == EXPR_ARRAY_LIT) {
        u32 view = lwr_array_lit_view(ctx, init, t);
        if (view != kTacNoReg) store_local(ctx, slot, view, s->pos);
        return;
    }
    if (!init) {
        u32 desc = emit_alloca(ctx, 16, s->pos);
        u32 zero = lwr_emit_const(ctx, 0, RT_I64, s->pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(desc), tac_reg(zero), 0), s->pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(desc), tac_reg(zero), 8), s->pos);
        store_local(ctx, slot, desc, s->pos);
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, init, RT_SLICE);
    store_local(ctx, slot, lwr_emit_sret_copy(ctx, v, 16, s->pos), s->pos);
}

// Whether a later statement of the declaration's list may take the local's address (or keep a
// view of it in another way).
bool address_taken_after(LowerCtx *ctx, const AstStmt *s) {
    for (const AstStmt *n = s->next; n; n = n->next) {
        u32 mentions = 0;
        bool aliasing = false;
        lwr_scan_stmt(ctx, n, s->let.name, s->let.name_len, &mentions, &aliasing);
        if (aliasing) return true;
    }
    return false;
}

// An optional of a scalar: a {present, payload} pair of its own.
void init_optional(LowerCtx *ctx, u32 index, const AstStmt *s, const TypeRef *type) {
    const AstExpr *init = s->let.init;
    LocalEntry *l = &ctx->locals[index];
    l->is_optional = 1;
    l->payload_type = type ? type->optional.inner : nullptr;
    u32 slot = l->tac_local;
    VKind payload;
    lwr_vkind_of_type(&payload, ctx, l->payload_type);
    if (payload.kind == RT_OPTIONAL || payload.kind == RT_FALLIBLE) {
        lwr_report_once(ctx, s, s->pos, "internal error: an optional of an optional or a fallible reached lowering");
        return;
    }
    if (lwr_vkind_is_wide(&payload) || lwr_vkind_managed(ctx, &payload)) {
        // The pair's payload word holds the address of the payload, a copy of its own.
        VKind opt;
        lwr_vkind_of_type(&opt, ctx, type);
        lwr_register_local_drop(ctx);
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, init, &opt, &owned);
        if (!owned) {
            pair = lwr_emit_sret_copy(ctx, pair, 16, s->pos);
            lwr_emit_copy_optional_payload(ctx, pair, &payload, s->pos);
        }
        store_local(ctx, slot, pair, s->pos);
        return;
    }
    const LocalEntry *src = ident_local(ctx, init);
    VKind opt;
    lwr_vkind_of_type(&opt, ctx, type);
    if ((src && src->is_optional) || (init && init->kind == EXPR_CALL && lwr_call_ret_rtype(ctx, init) == RT_OPTIONAL) ||
        lwr_expr_gives_pair(ctx, init, &opt)) {
        // The local's pair is a copy of its own: the source may be a global, a field or an
        // element, which other code changes.
        u32 v = lwr_lower_optional_as(ctx, init, &opt);
        store_local(ctx, slot, lwr_emit_sret_copy(ctx, v, 16, s->pos), s->pos);
        return;
    }
    if (!init || init->kind == EXPR_NULL) {
        store_local(ctx, slot, lwr_emit_tag_pair(ctx, 0, kTacNoReg, s->pos), s->pos);
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, init, payload.kind);
    store_local(ctx, slot, lwr_emit_tag_pair(ctx, 1, v, s->pos), s->pos);
}

// A struct, tagged union or vector: zeroed storage, or a copy of the initializer's bytes.
void init_aggregate(LowerCtx *ctx, u32 index, const AstStmt *s, const VKind *k) {
    const AstExpr *init = s->let.init;
    u32 slot = ctx->locals[index].tac_local;
    u64 size = lwr_vkind_size(ctx, k);
    if (!init) {
        u32 addr = local_storage(ctx, s, size);
        if (!(s->kind == STMT_VAR && s->let.uninitialized)) lwr_emit_memzero(ctx, addr, size, s->pos);
        store_local(ctx, slot, addr, s->pos);
        return;
    }
    u32 v = lwr_lower_expr(ctx, init);
    store_local(ctx, slot, lwr_emit_sret_copy(ctx, v, size, s->pos), s->pos);
}

// A fallible local keeps the address of its own {tag, payload} pair; a payload that owns
// memory is its own unless the initializer made it.
void init_fallible(LowerCtx *ctx, u32 index, const AstStmt *s, const TypeRef *type) {
    const AstExpr *init = s->let.init;
    LocalEntry *l = &ctx->locals[index];
    const TypeRef *t = type ? type : lwr_expr_type_ref(ctx, init);
    l->is_fallible = 1;
    l->payload_type = const_cast<TypeRef *>(t);
    l->decl_type = const_cast<TypeRef *>(t);
    if (!init || !t) {
        lwr_report_once(ctx, s, s->pos, "internal error: a fallible local without its value or type reached lowering");
        return;
    }
    lwr_register_local_drop(ctx);
    u32 pair = lwr_lower_expr(ctx, init);
    if (init->kind != EXPR_CALL && !lwr_expr_is_owned_temp(ctx, init)) {
        pair = lwr_emit_sret_copy(ctx, pair, 16, s->pos);
        lwr_emit_copy_fallible_payload(ctx, pair, t, s->pos);
    }
    store_local(ctx, l->tac_local, pair, s->pos);
}

// The declared type, or the one the initializer tells.
const TypeRef *decl_type(LowerCtx *ctx, const AstStmt *s) {
    if (s->let.type) return lwr_resolve_alias(ctx, s->let.type);
    const AstExpr *init = s->let.init;
    if (!init) return nullptr;
    if (init->kind == EXPR_ARRAY_LIT) return lwr_resolve_alias(ctx, init->array_lit.type);
    u8 through_ptr = 0;
    const TypeRef *a = lwr_expr_array_type(ctx, init, &through_ptr);
    if (a && !through_ptr) return lwr_resolve_alias(ctx, a);
    if (const LocalEntry *l = ident_local(ctx, init)) {
        if (l->is_optional || l->is_slice) return lwr_resolve_alias(ctx, l->decl_type);
    }
    // An optional or a fallible without a declared type: a call's result (also a method's or
    // one through a pointer), an unwrap, `__error_of`.
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, init));
    if (t && (t->kind == TYPE_OPTIONAL || t->kind == TYPE_FALLIBLE)) return t;
    return nullptr;
}

}  // namespace

void lwr_lower_decl(LowerCtx *ctx, const AstStmt *s) {
    if (lwr_vec_lower_decl(ctx, s)) return;
    const AstExpr *init = s->let.init;
    if (init) lwr_report_stored_view_temp(ctx, init, s->let.type);
    const TypeRef *type = decl_type(ctx, s);
    if (!type && init && init->kind == EXPR_ARRAY_LIT && init->array_lit.elem_count) {
        // The checker gives every literal with elements its own array type.
        if (ctx->diag) lwr_error(ctx, init->pos, "internal lowering error: an array literal the checker gave no type");
        return;
    }
    VKind k;
    if (type) lwr_vkind_of_type(&k, ctx, type);
    else lwr_vkind_none(&k);
    u32 kind = type ? lwr_resolve_rtype(ctx, type) : init ? lwr_expr_rtype_kind(ctx, init) : RT_I64;
    if (kind == RT_VOID) kind = RT_I64;
    // A component instance is held by its pointer.
    const CompLayout *comp = type ? lwr_type_comp_layout(ctx, type) : init ? lwr_expr_comp_layout(ctx, init) : nullptr;
    if (comp) kind = RT_PTR;
    if (!type) k.kind = kind;
    if (!type && init && (kind == RT_STRUCT || kind == RT_VEC)) k.struct_idx = lwr_expr_struct_idx(ctx, init);
    lwr_add_local_typed(ctx, "", 0, kind);
    u32 index = ctx->local_count - 1;
    LocalEntry *l = &ctx->locals[index];
    l->decl_type = const_cast<TypeRef *>(type);
    l->comp_idx = comp ? i32(comp - ctx->comps) : -1;
    l->struct_idx = k.struct_idx;
    l->tagged_idx = k.tagged_idx;
    l->enum_idx = init && !s->let.type ? lwr_expr_enum_idx(ctx, init) : -1;
    if (type && type->kind == TYPE_NAMED) {
        if (l->enum_idx < 0) l->enum_idx = lwr_find_enum(ctx, type->named.name, type->named.name_len);
        if (l->struct_idx < 0) l->struct_idx = lwr_find_struct(ctx, type->named.name, type->named.name_len);
    }
    if (type && type->kind == TYPE_PTR) {
        l->elem_rtype = type->ptr.inner ? lwr_resolve_rtype_with_enums(ctx, type->ptr.inner) : RT_VOID;
        const TypeRef *inner = lwr_resolve_alias(ctx, type->ptr.inner);
        if (inner && inner->kind == TYPE_NAMED) l->struct_idx = lwr_find_struct(ctx, inner->named.name, inner->named.name_len);
    }
    ctx->pending_local = i32(index);
    ctx->pending_name = s->let.name;
    ctx->pending_name_len = s->let.name_len;
    u32 slot = l->tac_local;

    if (type && type->kind == TYPE_ARRAY) {
        init_array(ctx, index, s, type);
        return;
    }
    if (kind == RT_SLICE) {
        init_slice(ctx, index, s);
        return;
    }
    if (kind == RT_OPTIONAL && type && type->kind == TYPE_OPTIONAL) {
        const TypeRef *inner = lwr_resolve_alias(ctx, type->optional.inner);
        if (!inner || (inner->kind != TYPE_PTR && inner->kind != TYPE_COMPONENT_TYPE)) {
            init_optional(ctx, index, s, type);
            // A local whose address is taken keeps its value in a box that stays in place.
            if (address_taken_after(ctx, s)) lwr_local_opt_box(ctx, &ctx->locals[index], s->pos);
            return;
        }
        u32 v = init && init->kind != EXPR_NULL ? lwr_lower_expr_coerced(ctx, init, RT_PTR) : lwr_emit_const(ctx, 0, RT_PTR, s->pos);
        store_local(ctx, slot, v, s->pos);
        return;
    }
    if (kind == RT_FALLIBLE) {
        init_fallible(ctx, index, s, type);
        return;
    }
    if (lwr_vkind_managed(ctx, &k)) {
        init_managed(ctx, index, s, &k);
        return;
    }
    if ((kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC) && (k.struct_idx >= 0 || k.tagged_idx >= 0)) {
        init_aggregate(ctx, index, s, &k);
        return;
    }
    // A fresh instance that stays with the local is released when its scope ends.
    if (comp && lwr_instance_decl_owns(ctx, s)) {
        l->owns_instance = 1;
        lwr_register_local_drop(ctx);
    }
    u32 v = init ? (type ? lwr_lower_expr_typed(ctx, init, type) : lwr_lower_expr_coerced(ctx, init, kind)) : lwr_emit_const(ctx, 0, kind, s->pos);
    store_local(ctx, slot, v, s->pos);
}
