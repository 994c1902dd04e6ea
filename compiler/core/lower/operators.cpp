// Operator slots and operator-method calls.
#include "lower/operators.h"

#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/lookup.h"
#include "lower/services.h"

// Maps operator tokens to slots in a struct's overload table, finds the user method an operator
// expression calls, and emits that call. A binary expression goes through lwr_binary_method first,
// which fills a BinaryMethod with the function index, the operand order, the negation and any
// literal conversion; lwr_lower_op_method then turns that record into code. Resolution prefers a
// method already attached to the expression and falls back to the slot tables. Slot 5 has no
// binary token here because unary minus uses it.
i32 lwr_token_to_op_slot(u32 t) {
    switch (t) {
    case TOK_PLUS: return 0;
    case TOK_MINUS: return 1;
    case TOK_STAR: return 2;
    case TOK_SLASH: return 3;
    case TOK_PERCENT: return 4;
    case TOK_EQEQ: return 6;
    case TOK_BANGEQ: return 7;
    case TOK_LT: return 8;
    case TOK_LTEQ: return 9;
    case TOK_GT: return 10;
    case TOK_GTEQ: return 11;
    default: return -1;
    }
}

bool lwr_op_slot_has_any(const OpSlot *s) { return s->count != 0; }

// An fn of -2 marks an entry with no callable method of its own; lookups skip it, yet it still
// makes the slot count as non-empty.
bool lwr_op_slot_has_neq_derived(const OpSlot *s) { return s->count == 1 && s->overloads[0].fn == -2; }

static bool wide_kind(u32 r) { return r == RT_STRUCT || r == RT_TAGGED || r == RT_VEC; }

const OpOverload *lwr_op_slot_find(const OpSlot *s, u32 rtype, i32 struct_idx) {
    for (i32 i = 0; i < s->count && i < i32(kOpOverloadsMax); i++) {
        const OpOverload &o = s->overloads[i];
        if (o.fn == -2 || o.rtype != rtype) continue;
        // Struct, tagged and vector kinds each cover many types, so the index must match too; for
        // a scalar the kind alone decides.
        if (wide_kind(rtype) && o.struct_idx != struct_idx) continue;
        return &o;
    }
    return nullptr;
}

const OpOverload *lwr_op_slot_find_for(LowerCtx *ctx, const OpSlot *s, const AstExpr *operand, u32 *lit) {
    *lit = 0;
    u32 a = lwr_expr_rtype_kind(ctx, operand);
    i32 b = wide_kind(a) ? lwr_expr_struct_idx(ctx, operand) : -1;
    // An exact match wins, and lit stays 0, meaning the operand needs no cast.
    if (const OpOverload *o = lwr_op_slot_find(s, a, b)) return o;
    if (a == RT_F64 && lwr_is_float_literal(operand)) {
        const OpOverload *o = lwr_op_slot_find(s, RT_F32, -1);
        if (o) *lit = RT_F32;
        return o;
    }
    const AstExpr *x = operand;
    if (x && x->kind == EXPR_UNARY) {
        // Only one leading minus is looked through: -2 can adapt to a narrower parameter, while a
        // doubly negated literal finds nothing.
        if (x->unary.op != TOK_MINUS) return nullptr;
        x = x->unary.operand;
    }
    if (!x || x->kind != EXPR_INT) return nullptr;
    // The order is the preference among overloads. With i16 and u8 overloads and the literal 2,
    // i32 and u32 miss, i16 matches and lit becomes RT_I16.
    static const u32 tries[] = {RT_I32, RT_U32, RT_I16, RT_U16, RT_I8, RT_U8, RT_U64};
    for (u32 r : tries)
        if (const OpOverload *o = lwr_op_slot_find(s, r, -1)) {
            *lit = r;
            return o;
        }
    return nullptr;
}

// A method's position in the AST function list doubles as its TAC function index, so the match is
// checked against the TAC table before it is used.
bool resolved_method_idx(LowerCtx *ctx, const AstFn *method, i32 *out) {
    if (!method) return false;
    i32 i = 0;
    for (const AstFn *f = ctx->ast ? ctx->ast->functions : nullptr; f; f = f->next, i++)
        if (f == method) {
            if (u32(i) >= ctx->tac->fns_count || lwr_get_ast_fn(ctx, i) != method) return false;
            *out = i;
            return true;
        }
    return false;
}

static bool int_literal_one_minus(const AstExpr *e) {
    if (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_INT;
}

// Use out only when this returns true: a failed lookup can leave negate or swapped set while fn is
// still -1.
bool lwr_binary_method(LowerCtx *ctx, const AstExpr *e, BinaryMethod *out) {
    *out = BinaryMethod{-1, 0, 0, 0, -1};
    if (!e || e->kind != EXPR_BINARY) return false;
    u32 op = e->binary.op;
    u8 byte = e->binary.op_impl;
    if (byte == OP_IMPL_BUILTIN) return false;
    i32 fn;
    if ((byte == OP_IMPL_LEFT || byte == OP_IMPL_RIGHT) && resolved_method_idx(ctx, e->binary.op_method, &fn)) {
        const AstFn *m = e->binary.op_method;
        out->fn = fn;
        // The receiver is the right operand here, so the call must pass it first.
        out->swapped = byte == OP_IMPL_RIGHT;
        out->negate = op == TOK_BANGEQ;
        out->struct_idx = m->receiver ? lwr_find_struct(ctx, m->receiver, m->receiver_len) : -1;
        // Parameter 0 is the receiver, so parameter 1 is the one the other operand must fit. For
        // 2.0 * v resolved to v's method with an f32 parameter, other is 2.0 and lit_rtype becomes
        // RT_F32.
        u32 c = m->params && m->param_count >= 2 ? lwr_resolve_rtype(ctx, m->params[1].type) : RT_VOID;
        const AstExpr *other = out->swapped ? e->binary.left : e->binary.right;
        if (c == RT_F32 && lwr_is_float_literal(other)) out->lit_rtype = RT_F32;
        else if (int_literal_one_minus(other) && lwr_is_int_rtype(c) && c != RT_I64) out->lit_rtype = c;
        return true;
    }
    out->negate = op == TOK_BANGEQ;
    i32 slot = lwr_token_to_op_slot(op);
    // Most modules have no operator methods: then no operand's type needs to be asked.
    if (slot < 0 || slot == 5 || !module_has_operators(ctx)) return false;
    i32 row = lwr_expr_struct_idx(ctx, e->binary.left);
    if (row >= 0) {
        // A struct on the left settles the matter: with an empty slot there, the right operand's
        // methods are not tried.
        if (!lwr_op_slot_has_any(&ctx->structs[row].ops[slot])) return false;
    } else {
        if (!lwr_is_numeric_rtype(lwr_expr_rtype_kind(ctx, e->binary.left))) return false;
        row = lwr_expr_struct_idx(ctx, e->binary.right);
        if (row < 0 || !lwr_op_slot_has_any(&ctx->structs[row].ops[slot])) return false;
        out->swapped = 1;
    }
    // The slot of != only tells whether the operator exists; the method comes from the == slot and
    // its result is inverted.
    const OpSlot *s = &ctx->structs[row].ops[out->negate ? 6 : slot];
    u32 lit;
    const OpOverload *o = lwr_op_slot_find_for(ctx, s, out->swapped ? e->binary.left : e->binary.right, &lit);
    if (!o) return false;
    out->fn = o->fn;
    out->lit_rtype = lit;
    out->struct_idx = row;
    return true;
}

i32 lwr_unary_method(LowerCtx *ctx, const AstExpr *e) {
    if (!e || e->kind != EXPR_UNARY || e->unary.op != TOK_MINUS) return -1;
    if (e->unary.op_impl == OP_IMPL_BUILTIN) return -1;
    i32 fn;
    if ((e->unary.op_impl == OP_IMPL_LEFT || e->unary.op_impl == OP_IMPL_RIGHT) && resolved_method_idx(ctx, e->unary.op_method, &fn)) return fn;
    if (!module_has_operators(ctx)) return -1;
    i32 row = lwr_expr_struct_idx(ctx, e->unary.operand);
    if (row < 0 || !lwr_op_slot_has_any(&ctx->structs[row].ops[5])) return -1;
    // Negation has no second operand to choose an overload by, so the first entry is taken.
    return ctx->structs[row].ops[5].overloads[0].fn;
}

bool module_has_operators(LowerCtx *ctx) {
    // ops_state caches the scan: 0 is not scanned yet, 1 found none, 2 found some. The slot tables
    // must be filled before the first call, since later additions would go unnoticed.
    if (ctx->ops_state) return ctx->ops_state == 2;
    ctx->ops_state = 1;
    for (u32 i = 0; i < ctx->struct_count; i++)
        for (u32 s = 0; s < kOpSlotCount; s++)
            if (ctx->structs[i].ops[s].count) ctx->ops_state = 2;
    return ctx->ops_state == 2;
}

u32 lwr_lower_op_method(LowerCtx *ctx, const AstExpr *e, const BinaryMethod *m, u32 left) {
    SrcPos pos = e->pos;
    const AstExpr *le = e->binary.left, *re = e->binary.right;
    u32 l = left != kTacNoReg ? left : lwr_lower_expr(ctx, le);
    // The right operand's call could change what the left one holds: the method receives a
    // copy taken before it.
    if (!m->swapped && lwr_expr_has_call(re) && le->kind != EXPR_BINARY && le->kind != EXPR_CALL && le->kind != EXPR_STRUCT_LIT &&
        m->struct_idx >= 0) {
        // The copy spans the receiver's whole struct, which is why a known struct_idx is required.
        u64 size = lwr_struct_byte_size(ctx, m->struct_idx);
        u32 copy = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, copy, tac_imm(i64(size)), tac_none(), 0), pos);
        lwr_emit_memcpy(ctx, copy, l, size, pos);
        l = copy;
    }
    // Operands are lowered left then right even when swapped, which keeps source evaluation order;
    // only the argument positions change.
    u32 r = lwr_lower_expr(ctx, re);
    u32 second = m->swapped ? l : r;
    u32 first = m->swapped ? r : l;
    if (m->lit_rtype) {
        // The literal is lowered in its wide kind, f64 or i64, and cast to the parameter's kind.
        // The cast's extra word holds the target kind from bit 8 up and the source kind below.
        u32 from = m->lit_rtype == RT_F32 ? RT_F64 : RT_I64;
        u32 c = lwr_alloc_reg_typed(ctx, m->lit_rtype);
        lwr_emit(ctx, tac_ins(TAC_CAST, c, tac_reg(second), tac_none(), (m->lit_rtype << 8) | from), pos);
        second = c;
    }
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(first), tac_imm(0), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(second), tac_imm(1), 0), pos);
    u32 ret = ctx->tac->fns[m->fn].ret;
    // A recorded return kind of 0 is read as i64.
    u32 kind = m->negate ? RT_BOOL : (ret ? ret : RT_I64);
    u32 d = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(m->fn), tac_none(), 2), pos);
    if (m->negate) {
        // Inverts by computing 1 - d, so an equality result of 1 gives 0 and 0 gives 1; this
        // relies on the method returning exactly 0 or 1.
        u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
        u32 n = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_SUB, n, tac_reg(one), tac_reg(d), 0), pos);
        return n;
    }
    if (kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC) {
        i32 s, t;
        lwr_fn_return_aggregate(ctx, m->fn, &s, &t);
        // Without a struct index for the return type, the receiver's struct supplies the size to
        // copy.
        if (s < 0) s = m->struct_idx;
        return lwr_emit_sret_copy(ctx, d, lwr_struct_byte_size(ctx, s), pos);
    }
    return d;
}
