// Optionals in memory: pairs built from expressions and views of stored optionals.
#include "lower/optionals.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/moves.h"
#include "lower/places.h"
#include "lower/stmt.h"

namespace {

// Optional levels of a type: 1 for ?T, 2 for ??T, 0 for anything else or no type.
u32 optional_depth(LowerCtx *ctx, const TypeRef *t) {
    u32 n = 0;
    for (t = lwr_resolve_alias(ctx, t); t && t->kind == TYPE_OPTIONAL && n < 8; t = lwr_resolve_alias(ctx, t->optional.inner)) n++;
    return n;
}

u32 vkind_depth(const VKind *k) { return k->kind != RT_OPTIONAL ? 0 : k->payload_kind == RT_OPTIONAL ? 2 : 1; }

// The payload as its pair holds it: a scalar coerced to its kind, anything else by address.
u32 payload_value(LowerCtx *ctx, const AstExpr *e, const VKind *p) {
    if (p->kind == RT_OPTIONAL) {
        bool owned;
        return lwr_lower_optional_pair(ctx, e, p, &owned);
    }
    if (lwr_vkind_is_wide(p)) return lwr_lower_expr(ctx, e);
    return lwr_lower_expr_coerced(ctx, e, p->kind);
}

}  // namespace

bool lwr_payload_by_address(const VKind *payload) { return lwr_vkind_is_wide(payload) || payload->kind == RT_OPTIONAL; }

u32 lwr_lower_optional_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt, bool *owned) {
    *owned = true;
    if (!e || e->kind == EXPR_NULL) return lwr_emit_tag_pair(ctx, 0, kTacNoReg, e ? e->pos : SrcPos{});
    VKind p;
    lwr_vkind_payload(&p, opt);
    const TypeRef *t = lwr_expr_type_ref(ctx, e);
    u32 depth = optional_depth(ctx, t);
    if (depth && depth == vkind_depth(opt)) {
        *owned = e->kind == EXPR_CALL;
        return lwr_lower_expr(ctx, e);
    }
    u32 v = payload_value(ctx, e, &p);
    if (lwr_vkind_managed(ctx, &p) && !lwr_expr_is_owned_temp(ctx, e) && !lwr_try_move_local(ctx, e, e))
        v = lwr_emit_copy_value(ctx, v, &p, e->pos);
    return lwr_emit_tag_pair(ctx, 1, v, e->pos);
}

u32 lwr_emit_optional_view(LowerCtx *ctx, u32 addr, const VKind *opt, SrcPos pos) {
    VKind p;
    lwr_vkind_payload(&p, opt);
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(addr), tac_imm(0), 8), pos);
    u32 word;
    if (lwr_payload_by_address(&p)) {
        word = lwr_emit_ptr_add(ctx, addr, 8, pos);
    } else {
        u32 size = lwr_vkind_size(ctx, &p);
        word = lwr_alloc_reg_typed(ctx, p.kind ? p.kind : RT_I64);
        TacIns ins;
        lwr_tac_load_field_for_type(&ins, word, addr, 8, size ? size : 8, p.kind ? p.kind : RT_I64, pos);
        lwr_emit(ctx, ins, pos);
    }
    u32 pair = lwr_emit_tag_pair(ctx, 0, word, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(tag), 0), pos);
    return pair;
}
