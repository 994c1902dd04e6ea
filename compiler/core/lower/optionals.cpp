// Optionals in memory: pairs built from expressions and views of stored optionals.
#include "lower/optionals.h"

#include "lower/array_lits.h"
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
    return lwr_lower_payload_as(ctx, e, p);
}

}  // namespace

// A field or element of a fresh value (`get(i).name`): the value it views is dropped when the
// alternative that made it ends.
static bool rests_on_fresh(LowerCtx *ctx, const AstExpr *e) {
    for (u32 depth = 0; e && depth < 64; depth++) {
        if (e->kind == EXPR_FIELD) e = e->field.object;
        else if (e->kind == EXPR_INDEX) e = e->index.object;
        else return false;
        if (e && e->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, e)) return true;
    }
    return false;
}

bool lwr_or_block_owns(LowerCtx *ctx, const AstExpr *e) {
    if (!e || e->kind != EXPR_OR_BLOCK) return false;
    const AstExpr *x = e->or_block.expr;
    if (lwr_expr_is_owned_temp(ctx, x)) return false;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, x));
    if (t && t->kind == TYPE_FALLIBLE && lwr_type_error_tag(ctx, t) == 2) return false;
    const AstStmt *alt = e->or_block.block;
    const AstExpr *tail = nullptr;
    if (alt && alt->kind == STMT_EXPR) {
        tail = alt->expr.expr;
    } else if (alt && alt->kind == STMT_BLOCK && e->or_block.has_tail) {
        const AstStmt *last = alt->block.stmts;
        while (last && last->next) last = last->next;
        if (last && last->kind == STMT_EXPR) tail = last->expr.expr;
    }
    if (!tail || !(lwr_expr_is_owned_temp(ctx, tail) || rests_on_fresh(ctx, tail))) return false;
    const TypeRef *vt = lwr_resolve_alias(ctx, e->or_block.value_type);
    if (!vt || vt->kind == TYPE_PTR) return false;
    VKind k;
    lwr_vkind_of_type(&k, ctx, vt);
    return lwr_vkind_managed(ctx, &k);
}

bool lwr_expr_gives_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt) {
    if (!e || e->kind == EXPR_NULL) return false;
    u32 depth = optional_depth(ctx, lwr_expr_type_ref(ctx, e));
    if (depth) return depth == vkind_depth(opt);
    return lwr_expr_rtype_kind(ctx, e) == RT_OPTIONAL;
}

bool lwr_payload_by_address(const VKind *payload) { return lwr_vkind_is_wide(payload) || payload->kind == RT_OPTIONAL; }

u32 lwr_lower_optional_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt, bool *owned) {
    *owned = true;
    if (!e || e->kind == EXPR_NULL) return lwr_emit_tag_pair(ctx, 0, kTacNoReg, e ? e->pos : SrcPos{});
    VKind p;
    lwr_vkind_payload(&p, opt);
    const TypeRef *t = lwr_expr_type_ref(ctx, e);
    u32 depth = optional_depth(ctx, t);
    if (depth && depth == vkind_depth(opt)) {
        // An `or` over a call hands on the call's result: its payload is this pair's to keep.
        *owned = e->kind == EXPR_CALL || ((e->kind == EXPR_BUILTIN || e->kind == EXPR_OR_BLOCK || e->kind == EXPR_OR_RETURN) &&
                                          lwr_expr_is_owned_temp(ctx, e));
        return lwr_lower_optional_as(ctx, e, opt);
    }
    // A payload that lives in memory is the pair's own: a place (a struct local, a field) is
    // copied, or the optional would alias it; a managed one is moved when it can be.
    u32 v = payload_value(ctx, e, &p);
    bool by_address = lwr_vkind_managed(ctx, &p) || lwr_vkind_is_wide(&p);
    if (by_address && !lwr_expr_is_owned_temp(ctx, e) && !(lwr_vkind_managed(ctx, &p) && lwr_try_move_local(ctx, e, e)))
        v = lwr_emit_copy_value(ctx, v, &p, e->pos);
    return lwr_emit_tag_pair(ctx, 1, v, e->pos);
}

namespace {

// The pair of the optional at addr (a pair or a stored optional) whose payload is of kind p: a
// scalar payload read by p's own width and sign, then converted to the kind `as`.
u32 optional_view_as(LowerCtx *ctx, u32 addr, const VKind *p, u32 as, SrcPos pos) {
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(addr), tac_imm(0), 8), pos);
    u32 word;
    if (lwr_payload_by_address(p)) {
        word = lwr_emit_ptr_add(ctx, addr, 8, pos);
    } else {
        u64 size = lwr_vkind_size(ctx, p);  // a scalar's, not carried by address
        u32 kind = p->kind ? p->kind : RT_I64;
        word = lwr_alloc_reg_typed(ctx, kind);
        TacIns ins;
        lwr_tac_load_field_for_type(&ins, word, addr, 8, size && size < 8 ? u32(size) : 8, kind, pos);
        lwr_emit(ctx, ins, pos);
        if (as != kind) word = lwr_emit_cast(ctx, word, as, pos);
    }
    u32 pair = lwr_emit_tag_pair(ctx, 0, word, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(tag), 0), pos);
    return pair;
}

}  // namespace

u32 lwr_emit_optional_view(LowerCtx *ctx, u32 addr, const VKind *opt, SrcPos pos) {
    VKind p;
    lwr_vkind_payload(&p, opt);
    return optional_view_as(ctx, addr, &p, p.kind ? p.kind : RT_I64, pos);
}

u32 lwr_lower_optional_as(LowerCtx *ctx, const AstExpr *e, const VKind *want) {
    u32 v = lwr_lower_expr(ctx, e);
    VKind from, fp, wp;
    lwr_vkind_of_type(&from, ctx, lwr_expr_type_ref(ctx, e));
    if (from.kind != RT_OPTIONAL || want->kind != RT_OPTIONAL) return v;
    lwr_vkind_payload(&fp, &from);
    lwr_vkind_payload(&wp, want);
    if (fp.kind == wp.kind || !lwr_is_numeric_rtype(fp.kind) || !lwr_is_numeric_rtype(wp.kind)) return v;
    return optional_view_as(ctx, v, &fp, wp.kind, e->pos);
}

void lwr_local_opt_box(LowerCtx *ctx, LocalEntry *l, SrcPos pos) {
    VKind opt;
    lwr_vkind_of_type(&opt, ctx, l->decl_type);
    if (!l->is_optional || l->optional_of_pointer || l->boxed || opt.kind != RT_OPTIONAL || !opt.payload_kind) return;
    u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, pair, tac_imm(l->tac_local), tac_none(), 0), pos);
    u32 box = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, box, tac_imm(lwr_vkind_size(ctx, &opt)), tac_none(), 0), pos);
    // The payload's bytes move into the box: the pair gave its payload away.
    lwr_store_optional_pair(ctx, box, pair, &opt, true, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l->tac_local), tac_reg(box), 0), pos);
    l->boxed = 1;
}

u32 lwr_local_opt_pair(LowerCtx *ctx, const LocalEntry *l, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), pos);
    if (!l->boxed) return r;
    VKind opt;
    lwr_vkind_of_type(&opt, ctx, l->decl_type);
    return lwr_emit_optional_view(ctx, r, &opt, pos);
}

namespace {

using PairAction = void (*)(LowerCtx *, u32 pair, u32 word, const VKind *side, SrcPos);

void move_payload(LowerCtx *ctx, u32 pair, u32 word, const VKind *side, SrcPos pos) {
    u32 m = lwr_emit_sret_copy(ctx, word, lwr_vkind_size(ctx, side), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(m), tac_store_field_x(0, 8)), pos);
}

void drop_payload(LowerCtx *ctx, u32, u32 word, const VKind *side, SrcPos pos) { lwr_emit_drop_at(ctx, word, side, pos); }

void copy_payload(LowerCtx *ctx, u32 pair, u32 word, const VKind *side, SrcPos pos) {
    u32 n = lwr_emit_copy_value(ctx, word, side, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(n), tac_store_field_x(0, 8)), pos);
}

// The action on the payload when the pair's tag is the value; only for a side that owns
// memory (drops, copies) or lives in memory (moves).
void on_pair_tag(LowerCtx *ctx, u32 pair, const VKind *side, i64 tag, PairAction action, bool wide_too, SrcPos pos) {
    if (!lwr_vkind_managed(ctx, side) && !(wide_too && lwr_vkind_is_wide(side))) return;
    u32 t = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, t, tac_reg(pair), tac_imm(0), 8), pos);
    u32 k = lwr_emit_const(ctx, tag, RT_I64, pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_EQ, c, tac_reg(t), tac_reg(k), 0), pos);
    u32 yes = lwr_new_block(ctx), done = lwr_new_block(ctx);
    lwr_emit_branch(ctx, c, yes, done, pos);
    ctx->block = yes;
    u32 w = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, w, tac_reg(pair), tac_imm(8), 8), pos);
    action(ctx, pair, w, side, pos);
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
}

void both_sides(LowerCtx *ctx, u32 pair, const TypeRef *fallible, PairAction action, bool wide_too, SrcPos pos) {
    VKind ok, err;
    lwr_fallible_part(&ok, ctx, fallible, false);
    lwr_fallible_part(&err, ctx, fallible, true);
    on_pair_tag(ctx, pair, &ok, 0, action, wide_too, pos);
    on_pair_tag(ctx, pair, &err, lwr_type_error_tag(ctx, fallible), action, wide_too, pos);
}

}  // namespace

void lwr_fallible_part(VKind *out, LowerCtx *ctx, const TypeRef *fallible, bool error_side) {
    lwr_vkind_none(out);
    const TypeRef *t = lwr_resolve_alias(ctx, fallible);
    if (!t || t->kind != TYPE_FALLIBLE) return;
    const TypeRef *side = error_side ? t->fallible.err : t->fallible.ok;
    if (!error_side && lwr_type_error_tag(ctx, t) == 2) side = lwr_resolve_alias(ctx, side)->optional.inner;
    lwr_vkind_of_type(out, ctx, side);
}

bool lwr_fallible_managed(LowerCtx *ctx, const TypeRef *fallible) {
    VKind ok, err;
    lwr_fallible_part(&ok, ctx, fallible, false);
    lwr_fallible_part(&err, ctx, fallible, true);
    return lwr_vkind_managed(ctx, &ok) || lwr_vkind_managed(ctx, &err);
}

void lwr_emit_drop_fallible(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos) { both_sides(ctx, pair, fallible, drop_payload, false, pos); }

void lwr_emit_drop_fallible_ok(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos) {
    VKind ok;
    lwr_fallible_part(&ok, ctx, fallible, false);
    on_pair_tag(ctx, pair, &ok, 0, drop_payload, false, pos);
}

void lwr_emit_copy_fallible_payload(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos) {
    both_sides(ctx, pair, fallible, copy_payload, false, pos);
}

void lwr_emit_fallible_move_out(LowerCtx *ctx, u32 pair, const TypeRef *fallible, SrcPos pos) {
    both_sides(ctx, pair, fallible, move_payload, true, pos);
}

void lwr_emit_optional_move_out(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos) {
    if (lwr_vkind_is_wide(payload)) on_pair_tag(ctx, pair, payload, 1, move_payload, true, pos);
}
