// Operator expressions: operator methods, short-circuits, comparisons with null, string
// equality, mixed float and integer arithmetic, and the unary operators.
#include "lower/expr_ops.h"

#include "lower/bounds.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/dispatch.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/places.h"
#include "lower/stmt.h"
#include "lower/operators.h"
#include "lower/optionals.h"
#include "lower/services.h"
#include "lower/string_build.h"

// Lowers operator expressions and the addresses of places. lwr_lower_binary tries operator
// methods, short-circuits, null comparisons and string work in turn, and what is left becomes one
// instruction on two registers after their kinds are matched. lwr_lower_unary hands & to
// lower_address_of, which works together with unwrap_address for places behind an unwrap. They
// share state in the context: the current block, the list of temporaries, cmp_depth and the
// substituted expression. Code that changes the depth or the substitution puts it back before it
// returns, because operands nest.
static u32 reg_kind(LowerCtx *ctx, u32 r) { return lwr_get_reg_type_local(ctx, r); }

// `a || b` and `a && b`: the right side runs only when the left one does not decide.
static u32 lower_short_circuit(LowerCtx *ctx, const AstExpr *e, bool is_or) {
    SrcPos pos = e->pos;
    u32 l = lwr_lower_expr(ctx, e->binary.left);
    // The result goes through a local because two paths reach the end block, each with its own
    // value.
    u32 t = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, t, RT_BOOL);
    u32 rhs = lwr_new_block(ctx), end = lwr_new_block(ctx);
    u32 init = lwr_alloc_reg_typed(ctx, RT_I64);
    // The local starts with the value the left side gives when it decides: 1 for ||, 0 for &&. It
    // is stored before the branch, so the path that skips the right side finds it there.
    lwr_emit(ctx, tac_ins(TAC_CONST_INT, init, tac_imm(is_or ? 1 : 0), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(t), tac_reg(init), 0), pos);
    // A true left side decides ||, so it jumps to the end; for && the two targets are swapped.
    if (is_or) lwr_emit_branch(ctx, l, end, rhs, pos);
    else lwr_emit_branch(ctx, l, rhs, end, pos);
    ctx->block = rhs;
    u32 saved_depth = ctx->cmp_depth;
    // At depth 0 a string comparison in the right operand flushes its own temporaries on this
    // path. Left at the outer depth, it would leave them to an enclosing comparison, whose code
    // the other path reaches too.
    ctx->cmp_depth = 0;
    u32 mark = ctx->temp_count;
    u32 r = lwr_lower_expr(ctx, e->binary.right);
    ctx->cmp_depth = saved_depth;
    // Comparing with 0 turns any nonzero right value into 1, so the local holds only 0 or 1.
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 b = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_NE, b, tac_reg(r), tac_reg(z), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(t), tac_reg(b), 0), pos);
    // The right operand runs on one path only: what it made is dropped on that path, not where
    // the statement ends, which the other path reaches too.
    lwr_temp_flush(ctx, mark, pos);
    // Lowering the right operand may have left another block current. The jump is emitted into
    // whichever block is current now, not necessarily into rhs.
    lwr_emit_jump(ctx, end, pos);
    ctx->block = end;
    u32 v = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_LOAD, v, tac_imm(t), tac_none(), 0), pos);
    return v;
}

// `x == null` or `x != null` for an optional local or an optional call result: its tag word
// against 0.
static bool lower_null_compare(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    // False means "not an optional pair", and the caller then lowers the operands itself. Each
    // refusal therefore comes before the operand is lowered; a later one would evaluate it twice.
    const AstExpr *l = e->binary.left, *r = e->binary.right;
    const AstExpr *side = nullptr;
    // Any other expression qualifies when it yields an optional pair (an unwrap of an optional
    // fallible, an `or` over one, a read through a pointer).
    auto pairish = [ctx](const AstExpr *x) {
        if (!x) return false;
        // These four kinds pass without a type test because each has a branch below that checks
        // its optional kind more closely.
        if (x->kind == EXPR_IDENT || x->kind == EXPR_CALL || x->kind == EXPR_FIELD || x->kind == EXPR_INDEX) return true;
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, x));
        return t && t->kind == TYPE_OPTIONAL && lwr_resolve_rtype(ctx, t) == RT_OPTIONAL;
    };
    if (r && r->kind == EXPR_NULL && pairish(l)) side = l;
    else if (l && l->kind == EXPR_NULL && pairish(r)) side = r;
    if (!side) return false;
    SrcPos pos = e->pos;
    u32 p;
    CompMember member;
    if (lwr_expr_comp_field(ctx, side, &member)) {
        // A component's stored optional reads as a view of its pair; a pointer optional is its
        // own word, compared as it is.
        if (member.kind.kind != RT_OPTIONAL || !member.kind.payload_kind) return false;
        p = lwr_lower_expr(ctx, side);
    } else if (side->kind == EXPR_INDEX) {
        VKind k;
        lwr_index_elem_kind(ctx, side->index.object, &k, nullptr);
        if (k.kind != RT_OPTIONAL || !k.payload_kind || lwr_expr_rtype_kind(ctx, side) != RT_OPTIONAL) return false;
        p = lwr_lower_expr(ctx, side);
    } else if (i32 mg = side->kind == EXPR_FIELD ? lwr_module_global(ctx, side) : -1; mg >= 0) {
        // Another module's stored optional global, m.opt: its tag word is at its start.
        const TypeRef *t = lwr_resolve_alias(ctx, ctx->globals[mg].type);
        if (!t || t->kind != TYPE_OPTIONAL || lwr_resolve_rtype(ctx, t) != RT_OPTIONAL) return false;
        p = lwr_lower_expr(ctx, side);
    } else if (side->kind == EXPR_FIELD) {
        VKind k;
        i32 nrow, nvariant, nfield;
        if (lwr_narrowed_field(ctx, side, &nrow, &nvariant, &nfield)) {
            lwr_tagged_field_vkind(&k, ctx, nrow, u32(nvariant), u32(nfield));
        } else {
            i32 row = lwr_expr_struct_idx(ctx, side->field.object);
            i32 f = row >= 0 ? lwr_struct_field_index(ctx, row, side->field.name, side->field.name_len) : -1;
            if (f < 0) return false;
            lwr_struct_field_vkind(&k, ctx, row, u32(f));
        }
        // A stored optional's tag word is at its start whatever its payload.
        if (k.kind != RT_OPTIONAL || !k.payload_kind) return false;
        p = lwr_lower_expr(ctx, side);
    } else if (side->kind == EXPR_CALL) {
        if (lwr_call_ret_rtype(ctx, side) != RT_OPTIONAL && lwr_expr_rtype_kind(ctx, side) != RT_OPTIONAL) return false;
        p = lwr_lower_expr(ctx, side);
        // Nobody keeps the result: its payload is dropped with the statement's temporaries.
        VKind k;
        lwr_vkind_of_type(&k, ctx, lwr_expr_type_ref(ctx, side));
        lwr_temp_push(ctx, p, &k);
    } else if (side->kind != EXPR_IDENT) {
        p = lwr_lower_expr(ctx, side);
        VKind k;
        lwr_vkind_of_type(&k, ctx, lwr_expr_type_ref(ctx, side));
        // Only an owned temporary is queued for dropping. A pair read in place still belongs to
        // that place, and dropping it here would release it under its owner.
        if (lwr_expr_is_owned_temp(ctx, side)) lwr_temp_push(ctx, p, &k);
    } else {
        const LocalEntry *loc = lwr_find_local_entry(ctx, side->ident.name, side->ident.name_len);
        i32 g = loc ? -1 : lwr_find_global(ctx, side->ident.name, side->ident.name_len);
        if (g >= 0) {
            // A stored optional global: its tag word is at its start.
            const TypeRef *t = lwr_resolve_alias(ctx, ctx->globals[g].type);
            if (!t || t->kind != TYPE_OPTIONAL || lwr_resolve_rtype(ctx, t) != RT_OPTIONAL) return false;
            p = lwr_lower_expr(ctx, side);
        } else if (!loc) {
            // An optional constant reads as its {tag, payload} pair.
            const AstConst *c = lwr_find_global(ctx, side->ident.name, side->ident.name_len) < 0
                                    ? lwr_find_const(ctx, side->ident.name, side->ident.name_len)
                                    : nullptr;
            const TypeRef *t = c && c->init ? lwr_resolve_alias(ctx, c->type) : nullptr;
            const TypeRef *in = t && t->kind == TYPE_OPTIONAL ? lwr_resolve_alias(ctx, t->optional.inner) : nullptr;
            // An optional pointer or component constant has no separate tag word, so it is left to
            // the ordinary comparison of the word itself.
            if (!in || in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE) return false;
            p = lwr_lower_expr(ctx, side);
        } else {
            // The slot of an optional local holds the address of its pair, so one load gives p. A
            // local that is not optional is refused.
            if (!loc->is_optional) return false;
            p = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, p, tac_imm(loc->tac_local), tac_none(), 0), pos);
        }
    }
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(p), tac_imm(0), 8), pos);
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 d = lwr_alloc_reg_typed(ctx, RT_BOOL);
    // A tag of 0 means null, so x == null becomes tag == 0 and x != null becomes tag != 0; the
    // payload is not read.
    lwr_emit(ctx, tac_ins(e->binary.op == TOK_EQEQ ? TAC_CMP_EQ : TAC_CMP_NE, d, tac_reg(tag), tac_reg(z), 0), pos);
    *out = d;
    return true;
}

static u32 lower_string_eq(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    // The mark is taken before either side is lowered, so the flush below covers what both sides
    // made and nothing older.
    u32 mark = ctx->temp_count;
    // While the depth is above 0, string comparisons inside the operands leave their temporaries
    // alone; the outermost one flushes for all of them.
    ctx->cmp_depth++;
    // A side that is a byte view rather than a string is compared through a string record
    // borrowing its bytes.
    auto side = [&](const AstExpr *x) {
        u32 v = lwr_lower_expr(ctx, x);
        return !lwr_expr_is_string(ctx, x) && lwr_expr_is_byte_view(ctx, x) ? lwr_view_as_string_desc(ctx, v, pos) : v;
    };
    u32 l = side(e->binary.left);
    u32 r = side(e->binary.right);
    u32 eq = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_STRING_EQ, eq, tac_reg(l), tac_reg(r), 0), pos);
    // Owned strings on either side are dropped as soon as they are compared.
    VKind str;
    lwr_vkind_none(&str);
    str.kind = RT_STRING;
    // The drops follow TAC_STRING_EQ because it still reads the bytes. Literals are passed over,
    // and a string that is not an owned temporary stays with its owner.
    if (e->binary.left->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, e->binary.left)) lwr_emit_drop_at(ctx, l, &str, pos);
    if (e->binary.right->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, e->binary.right)) lwr_emit_drop_at(ctx, r, &str, pos);
    ctx->cmp_depth--;
    // Inside another comparison or a literal, the temporaries may still be needed by the enclosing
    // expression, so the flush waits until both depths are 0.
    if (!ctx->cmp_depth && !ctx->literal_depth) lwr_temp_flush(ctx, mark, pos);
    if (e->binary.op == TOK_EQEQ) return eq;
    u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
    u32 ne = lwr_alloc_reg_typed(ctx, RT_BOOL);
    // Inequality is 1 - eq: equal strings give 1 - 1 = 0 and different ones 1 - 0 = 1. This holds
    // because eq is exactly 0 or 1.
    lwr_emit(ctx, tac_ins(TAC_SUB, ne, tac_reg(one), tac_reg(eq), 0), pos);
    return ne;
}

// This relies on the comparison opcodes lying side by side from TAC_CMP_EQ to TAC_CMP_GE; an
// opcode placed between them would be typed as a boolean result.
static bool is_compare_op(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }

// The first reading that fits wins. An operator method is asked first, so a type's own operator
// takes precedence over the built-in ones.
u32 lwr_lower_binary(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    BinaryMethod m;
    if (lwr_binary_method(ctx, e, &m)) return lwr_lower_op_method(ctx, e, &m, kTacNoReg);
    u32 op = e->binary.op;
    if (op == TOK_PIPEPIPE) return lower_short_circuit(ctx, e, true);
    if (op == TOK_AMPAMP) return lower_short_circuit(ctx, e, false);
    if (op == TOK_DOTDOT || op == TOK_DOTDOTEQ) return lwr_internal_error(ctx, e, "a range outside a loop or an index");
    u32 out;
    // This comes before the string test, so an optional string against null is decided by its tag
    // and not by comparing text.
    if ((op == TOK_EQEQ || op == TOK_BANGEQ) && lower_null_compare(ctx, e, &out)) return out;
    if (op == TOK_PLUS || op == TOK_EQEQ || op == TOK_BANGEQ) {
        bool str = lwr_expr_is_string(ctx, e->binary.right) || lwr_expr_is_string(ctx, e->binary.left);
        if (str && op == TOK_PLUS) return lower_string_build(ctx, e);
        // Two byte views compare by their bytes, as strings do.
        if (str || (op != TOK_PLUS && lwr_expr_is_byte_view(ctx, e->binary.left) && lwr_expr_is_byte_view(ctx, e->binary.right)))
            return lower_string_eq(ctx, e);
    }

    const AstExpr *le = e->binary.left, *re = e->binary.right;
    u32 l = lwr_lower_expr(ctx, le);
    u32 r = lwr_lower_expr(ctx, re);
    // The registers of the asserted comparison are recorded before the casts below, so they hold
    // the operands as written.
    if (e == ctx->assert_cmp) {
        ctx->assert_regs[0] = l;
        ctx->assert_regs[1] = r;
    }
    u32 lk = reg_kind(ctx, l), rk = reg_kind(ctx, r);
    // A literal adapts to the other side: an f32 variable times 0.1 is computed in f32. When the
    // wider side is not a literal, the f32 side is widened to f64, which loses nothing.
    if (lk == RT_F32 && rk == RT_F64) {
        if (lwr_is_float_literal(re)) r = lwr_emit_cast(ctx, r, RT_F32, pos);
        else l = lwr_emit_cast(ctx, l, RT_F64, pos);
    } else if (lk == RT_F64 && rk == RT_F32) {
        if (lwr_is_float_literal(le)) l = lwr_emit_cast(ctx, l, RT_F32, pos);
        else r = lwr_emit_cast(ctx, r, RT_F64, pos);
    }
    lk = reg_kind(ctx, l);
    rk = reg_kind(ctx, r);
    // An integer literal against a float takes the float's kind.
    if (re->kind == EXPR_INT) {
        u32 other = lwr_is_float_rtype(lk) ? lk : lwr_expr_rtype_kind(ctx, le);
        if (lwr_is_float_rtype(other) && !lwr_is_float_rtype(rk)) r = lwr_emit_cast(ctx, r, other, pos);
    } else if (le->kind == EXPR_INT) {
        u32 other = lwr_is_float_rtype(rk) ? rk : lwr_expr_rtype_kind(ctx, re);
        if (lwr_is_float_rtype(other) && !lwr_is_float_rtype(lk)) l = lwr_emit_cast(ctx, l, other, pos);
    }
    // The casts above may have changed either register, so the kinds are read again before they
    // choose between the integer and float paths.
    lk = reg_kind(ctx, l);
    rk = reg_kind(ctx, r);
    u32 tacop = lwr_binop_to_tac(op);
    if (!lwr_is_float_rtype(lk) && !lwr_is_float_rtype(rk)) {
        if (is_compare_op(tacop)) {
            u32 d = lwr_alloc_reg_typed(ctx, RT_BOOL);
            lwr_emit(ctx, tac_ins(tacop, d, tac_reg(l), tac_reg(r), 0), pos);
            return d;
        }
        u32 kind = lwr_int_binop_rtype_ast(ctx, tacop, lk, rk, le, re);
        // & | and ^ on booleans keep RT_BOOL, so the result still counts as a boolean to whoever
        // reads its kind.
        if ((tacop == TAC_AND || tacop == TAC_OR || tacop == TAC_XOR) && lwr_expr_is_bool(ctx, e)) kind = RT_BOOL;
        return lwr_emit_int_binop(ctx, tacop, l, r, kind, re, pos);
    }
    // A comparison of floats gives a boolean; arithmetic keeps the float side's kind, taking the
    // left one when both are floats.
    u32 d = lwr_alloc_reg_typed(ctx, is_compare_op(tacop) ? RT_BOOL : lwr_is_float_rtype(lk) ? lk : rk);
    lwr_emit(ctx, tac_ins(tacop, d, tac_reg(l), tac_reg(r), 0), pos);
    return d;
}

static bool lives_in_memory(u32 r) {
    return r == RT_STRUCT || r == RT_STRING || r == RT_SLICE || r == RT_ARRAY || r == RT_TAGGED || r == RT_VEC;
}

// The element size of an indexed place: the struct row, else the element kind's slot, else 8.
static u64 index_elem_size(LowerCtx *ctx, const AstExpr *index_expr) {
    // A layout of size 0 is passed over, so the stride is never 0. The bytes of a string step by
    // 1.
    const TypeRef *t = lwr_expr_type_ref(ctx, index_expr);
    u64 size;
    u32 align;
    if (t && lwr_type_layout(ctx, t, &size, &align) && size) return size;
    if (lwr_expr_is_string(ctx, index_expr->index.object)) return 1;
    u32 k = lwr_expr_rtype_kind(ctx, index_expr);
    u32 s = vesk_rtype_slot_size(k);
    return s ? s : 8;
}

// Declared ahead because unwrap_address and lower_address_of call each other: the operand of an
// unwrap is a place too, and may itself hold an unwrap.
static u32 lower_address_of(LowerCtx *ctx, const AstExpr *e);

// The address of a field that is not a struct's nor a component member's: another module's
// variable or constant (m.name) or a member reached through a component type's table.
static u32 field_address(LowerCtx *ctx, const AstExpr *e, const AstExpr *x) {
    SrcPos pos = e->pos;
    if (i32 g = lwr_module_global(ctx, x); g >= 0) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
        // The global of a component holds a pointer to the instance, so its loaded value is the
        // address wanted. Any other global holds the value itself, and its own address is taken.
        u32 op = ctx->globals[g].comp_idx >= 0 ? TAC_LOAD_GLOBAL : TAC_GLOBAL_ADDR;
        lwr_emit(ctx, tac_ins(op, r, tac_imm(ctx->globals[g].tac_global), tac_none(), 0), pos);
        return r;
    }
    // Another module's constant, m.NAME: its value in a blob, as this module's constants.
    if (const AstConst *c = lwr_dotted_const(ctx, x)) {
        u32 r = lwr_const_addr(ctx, c, pos);
        // When the constant has no address to give, its lowered value is answered instead.
        return r != kTacNoReg ? r : lwr_lower_expr(ctx, x);
    }
    if (const TypeRef *type = lwr_constraint_field_type(ctx, x)) {
        i32 slot = lwr_find_constraint_field(ctx, x->field.name, x->field.name_len, type);
        if (slot >= 0) return lwr_emit_constraint_field_addr(ctx, lwr_lower_expr(ctx, x->field.object), u32(slot), pos);
    }
    return lwr_internal_error(ctx, e, "the address of a field the checker did not resolve");
}

// The address of an unwrapped payload, &x!: after the unwrap's check, a payload in memory is
// where the unwrap finds it; a scalar lies at offset 8 of its place (a local's own pair, or the
// stored optional of any other place); a pointer optional's place is its word.
static u32 unwrap_address(LowerCtx *ctx, const AstExpr *u) {
    SrcPos pos = u->pos;
    const AstExpr *x = u->unwrap.operand;
    // Wraps the operand in a new & node so that lower_address_of finds its place, whatever kind of
    // expression it is. The node comes from the arena, so nothing frees it here.
    AstExpr *at = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!x || !at) return lwr_internal_error(ctx, u, "the address of an unwrap without its operand");
    at->kind = EXPR_UNARY;
    at->pos = x->pos;
    at->unary.op = TOK_AMP;
    at->unary.operand = const_cast<AstExpr *>(x);
    u32 place = lower_address_of(ctx, at);
    // A pointer optional is one word, and 0 means null. The word is loaded only for the check; the
    // answer is the word's place, through which the pointer can be replaced.
    if (u->unwrap.unwrap_form == UNWRAP_POINTER) {
        u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, p, tac_reg(place), tac_none(), 8), pos);
        u32 zero = lwr_emit_const(ctx, 0, RT_PTR, pos);
        u32 present = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_CMP_NE, present, tac_reg(p), tac_reg(zero), 0), pos);
        unwrap_check(ctx, present, "unwrap of null", pos);
        return place;
    }
    const LocalEntry *l = x->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len) : nullptr;
    u32 value = place;
    // For an unboxed local, place already is the address of its pair. Anywhere else the stored
    // form has to be turned into a view before the unwrap can read it.
    if (!l || l->boxed) {
        VKind opt;
        lwr_vkind_of_type(&opt, ctx, lwr_expr_type_ref(ctx, x));
        value = lwr_emit_optional_view(ctx, place, &opt, pos);
    }
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    // While x is substituted, lowering the unwrap uses the register already at hand instead of
    // evaluating x again, so a call inside x runs once. The old pair is put back afterwards
    // because unwraps may nest.
    ctx->subst_expr = x;
    ctx->subst_reg = value;
    u32 r = lwr_lower_expr(ctx, u);
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
    VKind payload;
    // A fallible local's payload comes from its own payload type; otherwise the type the unwrap
    // yields describes it.
    if (l && l->is_fallible) lwr_fallible_part(&payload, ctx, l->payload_type, false);
    else lwr_vkind_of_type(&payload, ctx, u->unwrap.unwrapped_type);
    // A wide payload is already answered by address in r. For a scalar r is only a loaded copy, so
    // the address is the place plus 8, just past the tag word. The unwrap is lowered in both
    // cases, for its check.
    return lwr_vkind_is_wide(&payload) ? r : lwr_emit_ptr_add(ctx, place, 8, pos);
}

static u32 lower_address_of(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *x = e->unary.operand;
    if (!x) return lwr_emit_const(ctx, 0, RT_PTR, pos);
    if (x->kind == EXPR_IDENT) {
        // An address taken lets the variable change behind any loop fact about it.
        lwr_forget_index_facts(ctx, x->ident.name, x->ident.name_len);
        if (const LocalEntry *l = lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len)) {
            // The slots of these locals hold the address of the value, so loading the slot gives
            // the answer. The address of the slot would be a pointer to that pointer.
            if (l->comp_idx >= 0 || l->tagged_idx >= 0 || l->rtype == RT_STRING || l->rtype == RT_TAGGED || l->is_optional || l->is_slice ||
                l->rtype == RT_SLICE || l->rtype == RT_ARRAY || l->by_ref || l->rtype == RT_STRUCT || l->rtype == RT_VEC) {
                u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
                lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), pos);
                return r;
            }
            // A plain scalar lives in the slot itself, so here the slot's own address is right.
            u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOCAL_ADDR, r, tac_imm(l->tac_local), tac_none(), 0), pos);
            return r;
        }
        i32 g = lwr_find_global(ctx, x->ident.name, x->ident.name_len);
        if (g >= 0) {
            u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
            u32 op = ctx->globals[g].comp_idx >= 0 ? TAC_LOAD_GLOBAL : TAC_GLOBAL_ADDR;
            lwr_emit(ctx, tac_ins(op, r, tac_imm(ctx->globals[g].tac_global), tac_none(), 0), pos);
            return r;
        }
        if (const AstConst *c = lwr_find_const(ctx, x->ident.name, x->ident.name_len); c && c->init) {
            u32 r = lwr_const_addr(ctx, c, pos);
            return r != kTacNoReg ? r : lwr_lower_expr(ctx, x);
        }
        // A bare name can be a member of the component whose code is being lowered; its address is
        // the instance's own register plus the member's offset.
        if (CompMember m; lwr_expr_comp_field(ctx, x, &m)) return lwr_emit_ptr_add(ctx, lwr_self_reg(ctx, pos), m.offset, pos);
        return lwr_lower_expr(ctx, x);
    }
    if (x->kind == EXPR_FIELD) {
        i32 nrow, nvariant, nfield;
        if (lwr_narrowed_field(ctx, x, &nrow, &nvariant, &nfield))
            return lwr_emit_ptr_add(ctx, lwr_lower_expr(ctx, x->field.object),
                                    lwr_tagged_payload_offset(ctx, nrow, u32(nvariant), u32(nfield)), pos);
        i32 row = lwr_expr_struct_idx(ctx, x->field.object);
        i32 f = lwr_struct_field_index(ctx, row, x->field.name, x->field.name_len);
        if (f >= 0) {
            // Lowering a field that lives in memory already gives its address. A scalar field
            // would be loaded, so its address is built from the object and the offset instead.
            if (lives_in_memory(ctx->structs[row].field_rtypes[f])) return lwr_lower_expr(ctx, x);
            u32 o = lwr_lower_expr(ctx, x->field.object);
            return lwr_emit_ptr_add(ctx, o, ctx->structs[row].field_offsets[f], pos);
        }
        // A member of a component instance lives in the instance's block.
        if (CompMember m; lwr_expr_comp_field(ctx, x, &m))
            return lwr_emit_ptr_add(ctx, lwr_emit_comp_inst(ctx, x->field.object, pos), m.offset, pos);
        return field_address(ctx, e, x);
    }
    if (x->kind == EXPR_INDEX) {
        // A range has no single element to point to; lowering it gives the address of its new
        // {data, n} record.
        if (x->index.index && x->index.index->kind == EXPR_BINARY &&
            (x->index.index->binary.op == TOK_DOTDOT || x->index.index->binary.op == TOK_DOTDOTEQ))
            return lwr_lower_expr(ctx, x);
        u64 size = index_elem_size(ctx, x);
        const AstExpr *base = x->index.object;
        u32 b = lwr_lower_expr(ctx, base);
        u32 i = lwr_lower_expr(ctx, x->index.index);
        // The check needs the base's own value, from which the length can be read, so it comes
        // before b is replaced by the data pointer.
        lwr_check_index(ctx, base, b, x->index.index, i, pos);
        if (lwr_expr_is_string(ctx, base) || lwr_expr_slice_type(ctx, base)) {
            u32 d = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, d, tac_reg(b), tac_imm(0), 8), pos);
            b = d;
        }
        u32 k = lwr_emit_const(ctx, i64(size), RT_I64, pos);
        u32 m = lwr_alloc_reg_typed(ctx, RT_I64);
        // The same arithmetic as an indexed read, without the final load: &a[3] with 12-byte
        // elements is the base plus 36.
        lwr_emit(ctx, tac_ins(TAC_MUL, m, tac_reg(i), tac_reg(k), 0), pos);
        u32 a = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_ADD, a, tac_reg(b), tac_reg(m), 0), pos);
        return a;
    }
    if (x->kind == EXPR_UNWRAP) return unwrap_address(ctx, x);
    // The address of what a pointer points to is the pointer itself, whatever the pointee.
    if (x->kind == EXPR_UNARY && x->unary.op == TOK_STAR && x->unary.operand) return lwr_lower_expr(ctx, x->unary.operand);
    return lwr_lower_expr(ctx, x);
}

// & is handled before the operand is lowered, as lowering would give a value and lose the place.
// The operators in the switch all start from the operand's value.
u32 lwr_lower_unary(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    u32 op = e->unary.op;
    if (op == TOK_MINUS) {
        i32 f = lwr_unary_method(ctx, e);
        if (f >= 0) {
            u32 v = lwr_lower_expr(ctx, e->unary.operand);
            // The operand is passed as argument 0, and the call states one argument. The argument
            // has to be emitted before the call that takes it.
            lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(v), tac_imm(0), 0), pos);
            u32 ret = ctx->tac->fns[f].ret ? ctx->tac->fns[f].ret : RT_I64;
            u32 d = lwr_alloc_reg_typed(ctx, ret);
            lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), 1), pos);
            // A struct, union or vector result is copied out of what the call returned, sized by
            // its struct row. When the function names no row, the operand's type supplies it.
            if (ret == RT_STRUCT || ret == RT_TAGGED || ret == RT_VEC) {
                i32 s, t;
                lwr_fn_return_aggregate(ctx, f, &s, &t);
                if (s < 0) s = lwr_expr_struct_idx(ctx, e->unary.operand);
                return lwr_emit_sret_copy(ctx, d, lwr_struct_byte_size(ctx, s), pos);
            }
            return d;
        }
    }
    if (op == TOK_AMP) return lower_address_of(ctx, e);
    // "*&x" reads x: the address has no type of its own to load through.
    if (op == TOK_STAR && lwr_is_address_of(e->unary.operand)) return lwr_lower_expr(ctx, e->unary.operand->unary.operand);
    u32 v = lwr_lower_expr(ctx, e->unary.operand);
    u32 k = reg_kind(ctx, v);
    switch (op) {
    case TOK_BANG: {
        u32 z = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_CONST_INT, z, tac_imm(0), tac_none(), 0), pos);
        u32 d = lwr_alloc_reg_typed(ctx, RT_BOOL);
        // Comparing with 0 makes the result exactly 0 or 1: any nonzero operand gives 0.
        lwr_emit(ctx, tac_ins(TAC_CMP_EQ, d, tac_reg(v), tac_reg(z), 0), pos);
        return d;
    }
    case TOK_MINUS: {
        if (lwr_is_float_rtype(k)) {
            // Only the sign bit flips: NaN payloads and -0.0 are kept.
            u32 mask = lwr_emit_const(ctx, k == RT_F32 ? i64(0x80000000) : i64(0x8000000000000000ull), RT_I64, pos);
            u32 d = lwr_alloc_reg_typed(ctx, k);
            lwr_emit(ctx, tac_ins(TAC_XOR, d, tac_reg(v), tac_reg(mask), 0), pos);
            return d;
        }
        // The smallest 64-bit integer is written as a minus on a literal whose size alone exceeds
        // the signed range, so that case is fixed to RT_I64; otherwise the kind follows the
        // operand.
        u32 kind = lwr_is_i64_min_literal(e) ? RT_I64 : lwr_int_binop_rtype(TAC_SUB, k, k);
        u32 z = lwr_emit_const(ctx, 0, kind, pos);
        return lwr_emit_int_binop(ctx, TAC_SUB, z, v, kind, nullptr, pos);
    }
    case TOK_TILDE: {
        u32 m = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_CONST_INT, m, tac_imm(-1), tac_none(), 0), pos);
        // Flipping all bits is XOR with -1: ~5 gives -6.
        return lwr_emit_int_binop(ctx, TAC_XOR, v, m, lwr_int_binop_rtype(TAC_XOR, k, k), nullptr, pos);
    }
    case TOK_STAR: {
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->unary.operand));
        if (t && t->kind == TYPE_PTR) {
            VKind pk;
            lwr_vkind_of_type(&pk, ctx, t->ptr.inner);
            // A pointee that lives in memory is answered by address, and the pointer already is
            // that address, so nothing is loaded. A struct without a known row goes on to the
            // plain load below.
            if (lives_in_memory(pk.kind) && (pk.kind != RT_STRUCT || pk.struct_idx >= 0 || pk.tagged_idx >= 0)) return v;
            if (pk.kind == RT_OPTIONAL && pk.payload_kind) return lwr_emit_optional_view(ctx, v, &pk, pos);
            if (pk.kind == RT_OPTIONAL) return lwr_internal_error(ctx, e, "an optional without a payload kind");
        }
        u32 pr = lwr_pointee_rtype_of_expr(ctx, e->unary.operand);
        u32 d = lwr_alloc_reg_typed(ctx, pr);
        u64 size = lwr_pointee_size_of_expr(ctx, e->unary.operand);
        // The load is as wide as the pointee, up to the 8 bytes a register takes.
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, d, tac_reg(v), tac_none(), size >= 8 ? 8 : u32(size)), pos);
        return d;
    }
    default: return v;
    }
}
