// The return statement: the result in the form the declared result type asks for (a register,
// an address, a {tag, payload} pair), error returns told apart so that errdefers run on them.
#include "lower/stmt.h"

#include <algorithm>

#include "lower/array_lits.h"
#include "lower/calls.h"
#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/moves.h"
#include "lower/optionals.h"
#include "lower/parts.h"
#include "lower/places.h"
#include "lower/services.h"

namespace {

bool is_null(const AstExpr *e) { return e && e->kind == EXPR_NULL; }

const LocalEntry *ident_local(LowerCtx *ctx, const AstExpr *e) {
    return e && e->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len) : nullptr;
}

// Whether a returned value is an array literal given to a slice.
bool slice_of_literal(LowerCtx *ctx, const AstExpr *value, const TypeRef *type) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    return value && value->kind == EXPR_ARRAY_LIT && t && t->kind == TYPE_SLICE;
}

// The view a returned slice takes of an array literal. The caller keeps it after this frame is
// gone: only constant data lasts so long, and anything else is refused (kTacNoReg).
u32 returned_literal_view(LowerCtx *ctx, const AstExpr *value, const TypeRef *type) {
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (value->array_lit.elem_count && !lwr_array_lit_is_static(ctx, value, t)) {
        lwr_report_once(ctx, value, value->pos,
                        t->slice.const_ ? "a returned slice can't view an array literal whose elements aren't constants: it would "
                                          "outlive the call; return an array, or a slice of storage the caller keeps"
                                        : "a returned []T slice can't view an array literal: it would outlive the call; return "
                                          "[]const T with constant elements, or an array");
        return kTacNoReg;
    }
    return lwr_array_lit_view(ctx, value, t);
}

// The payload of a pair: a scalar coerced to its kind, anything wider (an array literal laid
// out by the kind) as its own value, which the caller moves out of this frame.
u32 lower_payload(LowerCtx *ctx, const AstExpr *value, const TypeRef *type) {
    if (slice_of_literal(ctx, value, type)) return returned_literal_view(ctx, value, type);
    VKind k;
    lwr_vkind_of_type(&k, ctx, type);
    u32 v = lwr_lower_payload_as(ctx, value, &k);
    if (!lwr_vkind_is_wide(&k)) return v;
    if (lwr_vkind_managed(ctx, &k) && !lwr_expr_is_owned_temp(ctx, value)) v = lwr_emit_copy_value(ctx, v, &k, value->pos);
    // A place a defer still to run may change is taken as the return computed it.
    else if (!lwr_expr_is_owned_temp(ctx, value) && lwr_defer_pending(ctx, 0)) v = lwr_emit_sret_copy(ctx, v, lwr_vkind_size(ctx, &k), value->pos);
    return v;
}

// Whether the returned value is of the fallible's error type.
bool is_error_value(LowerCtx *ctx, const AstExpr *value, const TypeRef *err) {
    err = lwr_resolve_alias(ctx, err);
    if (!err || err->kind != TYPE_NAMED) return false;
    i32 enum_idx = lwr_find_enum(ctx, err->named.name, err->named.name_len);
    i32 value_enum = lwr_expr_enum_idx(ctx, value);
    if (enum_idx >= 0 && value_enum >= 0) {
        const EnumEntry &a = ctx->enums[enum_idx], &b = ctx->enums[value_enum];
        return (a.alias >= 0 ? a.alias : enum_idx) == (b.alias >= 0 ? b.alias : value_enum);
    }
    if (const LocalEntry *l = ident_local(ctx, value)) return lwr_same_named_type(ctx, l->decl_type, err);
    if (value->kind == EXPR_FIELD && value->field.object && value->field.object->kind == EXPR_IDENT) {
        const AstExpr *o = value->field.object;
        return o->ident.name_len == err->named.name_len && std::equal(o->ident.name, o->ident.name + o->ident.name_len, err->named.name);
    }
    if (value->kind == EXPR_STRUCT_LIT)
        return value->struct_lit.type_len == err->named.name_len &&
               std::equal(value->struct_lit.type, value->struct_lit.type + value->struct_lit.type_len, err->named.name);
    return false;
}

// A fallible passed through as it is: its tag picks the exit, so errdefers run only when it
// holds an error (the function's error tag: 2 in the three-state shape, where 1 is an absent
// success).
void pass_fallible(LowerCtx *ctx, u32 value, u32 error_tag, SrcPos pos) {
    u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, pair, tac_imm(16), tac_none(), 0), pos);
    lwr_emit_memcpy(ctx, pair, value, 16, pos);
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(pair), tac_imm(0), 8), pos);
    u32 want = lwr_emit_const(ctx, error_tag, RT_I64, pos);
    u32 is_error = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_EQ, is_error, tac_reg(tag), tac_reg(want), 0), pos);
    u32 error_block = lwr_new_block(ctx), ok_block = lwr_new_block(ctx);
    lwr_emit_branch(ctx, is_error, error_block, ok_block, pos);
    ctx->block = error_block;
    lwr_emit_return_exit(ctx, -1, true, i32(pair), pos);
    ctx->block = ok_block;
    lwr_emit_return_exit(ctx, -1, false, i32(pair), pos);
}

void return_fallible(LowerCtx *ctx, const AstStmt *s, const TypeRef *type) {
    const AstExpr *value = s->return_.value;
    u32 error_tag = lwr_type_error_tag(ctx, type);
    const LocalEntry *l = ident_local(ctx, value);
    if ((l && l->is_fallible) || (value->kind == EXPR_CALL && lwr_call_ret_rtype(ctx, value) == RT_FALLIBLE)) {
        pass_fallible(ctx, lwr_lower_expr(ctx, value), error_tag, s->pos);
        return;
    }
    const TypeRef *ok = lwr_resolve_alias(ctx, type->fallible.ok);
    if (is_null(value) && ok && ok->kind == TYPE_OPTIONAL) {
        lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 1, kTacNoReg, s->pos)), s->pos);
        return;
    }
    if (is_error_value(ctx, value, type->fallible.err)) {
        u32 v = lower_payload(ctx, value, type->fallible.err);
        lwr_emit_return_exit(ctx, -1, true, i32(lwr_emit_tag_pair(ctx, error_tag, v, s->pos)), s->pos);
        return;
    }
    if (ok && ok->kind == TYPE_OPTIONAL && lwr_expr_rtype_kind(ctx, value) != RT_OPTIONAL) {
        // A present value of the optional side: tag 0, as every success.
        u32 v = lower_payload(ctx, value, ok->optional.inner);
        lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, v, s->pos)), s->pos);
        return;
    }
    if (ok && ok->kind == TYPE_OPTIONAL) {
        // Tag 0 is a present value in the three-state shape; an optional given as it is would
        // need its tag turned around.
        if (lwr_expr_rtype_kind(ctx, value) == RT_OPTIONAL) {
            // An optional given as it is: its payload kept (copied unless fresh), its tag turned
            // around, since tag 0 is a present value in the three-state shape.
            VKind opt, payload;
            lwr_vkind_of_type(&opt, ctx, ok);
            lwr_vkind_payload(&payload, &opt);
            bool owned;
            u32 pair = lwr_emit_sret_copy(ctx, lwr_lower_optional_pair(ctx, value, &opt, &owned), 16, s->pos);
            if (!owned && !lwr_try_move_local(ctx, value, value)) lwr_emit_copy_optional_payload(ctx, pair, &payload, s->pos);
            u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(pair), tac_imm(0), 8), s->pos);
            u32 one = lwr_emit_const(ctx, 1, RT_I64, s->pos);
            u32 turned = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_SUB, turned, tac_reg(one), tac_reg(tag), 0), s->pos);
            lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(turned), 0), s->pos);
            lwr_emit_return_exit(ctx, -1, false, i32(pair), s->pos);
            return;
        }
        u32 v = lower_payload(ctx, value, ok->optional.inner);
        lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, v, s->pos)), s->pos);
        return;
    }
    u32 v = lower_payload(ctx, value, ok);
    lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, v, s->pos)), s->pos);
}

void return_optional(LowerCtx *ctx, const AstStmt *s, const TypeRef *type) {
    const AstExpr *value = s->return_.value;
    VKind opt, payload;
    lwr_vkind_of_type(&opt, ctx, type);
    lwr_vkind_payload(&payload, &opt);
    if (slice_of_literal(ctx, value, type->optional.inner)) {
        u32 v = returned_literal_view(ctx, value, type->optional.inner);
        if (v != kTacNoReg) lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 1, v, s->pos)), s->pos);
        return;
    }
    if (lwr_vkind_is_wide(&payload)) {
        // The pair's payload is a value of its own: the caller moves it out of this frame.
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, value, &opt, &owned);
        if (!owned) {
            pair = lwr_emit_sret_copy(ctx, pair, 16, s->pos);
            lwr_emit_copy_optional_payload(ctx, pair, &payload, s->pos);
        }
        lwr_emit_return_exit(ctx, -1, false, i32(pair), s->pos);
        return;
    }
    const LocalEntry *l = ident_local(ctx, value);
    if ((l && l->is_optional) || (value->kind == EXPR_CALL && lwr_call_ret_rtype(ctx, value) == RT_OPTIONAL) ||
        lwr_expr_gives_pair(ctx, value, &opt)) {
        u32 src = lwr_lower_optional_as(ctx, value, &opt);
        u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, pair, tac_imm(16), tac_none(), 0), s->pos);
        lwr_emit_memcpy(ctx, pair, src, 16, s->pos);
        lwr_emit_return_exit(ctx, -1, false, i32(pair), s->pos);
        return;
    }
    if (is_null(value)) {
        lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, kTacNoReg, s->pos)), s->pos);
        return;
    }
    u32 v = lower_payload(ctx, value, type->optional.inner);
    lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 1, v, s->pos)), s->pos);
}

// The value a return hands over: an array literal is laid out by the function's result type,
// so elements wider than a word (structs) take their own size, not a word each.
u32 returned_value(LowerCtx *ctx, const AstExpr *value, const TypeRef *type, const VKind *k, SrcPos pos) {
    if (value->kind == EXPR_ARRAY_LIT && k->kind == RT_ARRAY) return array_lit_value(ctx, type, k, value, pos);
    return lwr_lower_expr(ctx, value);
}

}  // namespace

u32 lwr_type_error_tag(LowerCtx *ctx, const TypeRef *fallible) {
    const TypeRef *t = lwr_resolve_alias(ctx, fallible);
    if (!t || t->kind != TYPE_FALLIBLE) return 1;
    const TypeRef *ok = lwr_resolve_alias(ctx, t->fallible.ok);
    if (!ok || ok->kind != TYPE_OPTIONAL) return 1;
    const TypeRef *inner = lwr_resolve_alias(ctx, ok->optional.inner);
    // An optional pointer or component is a nullable pointer: no pair, so no third state.
    return inner && (inner->kind == TYPE_PTR || inner->kind == TYPE_COMPONENT_TYPE) ? 1 : 2;
}

void lwr_lower_return(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *value = s->return_.value;
    if (lwr_part_lower_return(ctx, s)) return;
    if (ctx->inline_fn >= 0) {
        lwr_lower_inline_return(ctx, s);
        return;
    }
    const TypeRef *type = lwr_resolve_alias(ctx, ctx->ret_type);
    if (!value) {
        if (type && type->kind == TYPE_FALLIBLE)
            lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, kTacNoReg, s->pos)), s->pos);
        else
            lwr_emit_return_exit(ctx, -1, false, -1, s->pos);
        return;
    }
    if (type && type->kind == TYPE_FALLIBLE) {
        return_fallible(ctx, s, type);
        return;
    }
    if (type && type->kind == TYPE_OPTIONAL) {
        const TypeRef *inner = lwr_resolve_alias(ctx, type->optional.inner);
        if (!inner || (inner->kind != TYPE_PTR && inner->kind != TYPE_COMPONENT_TYPE)) {
            return_optional(ctx, s, type);
            return;
        }
    }
    VKind k;
    lwr_vkind_of_type(&k, ctx, type);
    if (type && lwr_vkind_managed(ctx, &k)) {
        // A local of the function is handed over as it is and left out of the drops; a fresh
        // value is handed over; anything else is copied.
        u32 v = returned_value(ctx, value, type, &k, s->pos);
        const LocalEntry *l = ident_local(ctx, value);
        // A defer still to run may change the local: the caller gets the value as the return
        // computed it, a copy, and the local is dropped as any other.
        if (l && l->owns && !l->is_param && !lwr_defer_pending(ctx, 0)) {
            lwr_emit_return_exit(ctx, i32(l->tac_local), false, i32(v), s->pos);
            return;
        }
        if (!lwr_expr_is_owned_temp(ctx, value)) v = lwr_emit_copy_value(ctx, v, &k, s->pos);
        lwr_emit_return_exit(ctx, -1, false, i32(v), s->pos);
        return;
    }
    u32 want = ctx->fn ? ctx->fn->ret : RT_VOID;
    // A local that owns an instance hands it out and leaves it out of the releases.
    if (const LocalEntry *l = ident_local(ctx, value); l && l->owns_instance) {
        u32 v = lwr_lower_expr_coerced(ctx, value, want);
        lwr_emit_return_exit(ctx, i32(l->tac_local), false, i32(v), s->pos);
        return;
    }
    if (slice_of_literal(ctx, value, type)) {
        if (u32 v = returned_literal_view(ctx, value, type); v != kTacNoReg) lwr_emit_return_exit(ctx, -1, false, i32(v), s->pos);
        return;
    }
    u32 v = value->kind == EXPR_ARRAY_LIT && k.kind == RT_ARRAY ? returned_value(ctx, value, type, &k, s->pos)
                                                               : lwr_lower_expr_coerced(ctx, value, want);
    if (lwr_vkind_is_wide(&k) && (value->kind != EXPR_IDENT ? lwr_return_exit_frees(ctx, -1) : lwr_defer_pending(ctx, 0)))
        v = lwr_emit_sret_copy(ctx, v, lwr_vkind_size(ctx, &k), s->pos);
    lwr_emit_return_exit(ctx, -1, false, i32(v), s->pos);
}
