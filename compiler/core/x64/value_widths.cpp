// Value widths: a value is normalised when its register always holds it extended from its
// kind's width, and low-32 when every reader uses only its low 32 bits. The planner settles
// both flags with these predicates; the selectors read them to skip extensions and use 32-bit
// instructions.
#include "x64/homes.h"
#include "x64/plan.h"

namespace {

bool is_signed_kind(u32 k) { return k >= RT_I8 && k <= RT_I64; }

u32 kind_size(u32 k) { return vesk_type_size(k); }

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

bool flag(const u8 *table, const XFnCtx *ctx, u32 v) { return table && v < ctx->value_total && table[v]; }

bool fits_i32(i64 c) { return c >= -0x80000000ll && c <= 0x7FFFFFFFll; }

// The kind a load of width w gives: signed by bit or by the destination's own kind.
u32 loaded_kind(u32 width, bool is_signed) {
    switch (width) {
    case 1: return is_signed ? RT_I8 : RT_U8;
    case 2: return is_signed ? RT_I16 : RT_U16;
    default: return is_signed ? RT_I32 : RT_U32;
    }
}

}  // namespace

bool x_norm_implies(u32 from, u32 to) {
    if (!x_is_narrow(to)) return true;
    if (!x_is_narrow(from)) return false;
    if (is_signed_kind(from)) return is_signed_kind(to) && kind_size(from) <= kind_size(to);
    return kind_size(from) < kind_size(to) || (kind_size(from) == kind_size(to) && !is_signed_kind(to));
}

bool x_operand_extends(const XFnCtx *ctx, u32 v, u32 kind) {
    if (x_known(ctx, v)) return x_const(ctx, v) == x_norm_const(x_const(ctx, v), kind);
    return flag(ctx->normalized, ctx, v) && x_norm_implies(x_type(ctx, v), kind);
}

bool x_op32(const XFnCtx *ctx, u32 v) { return ctx->phys_of && x_is_narrow(x_type(ctx, v)); }

bool x_use_low32(const XFnCtx *ctx, const X64PlanIns *e, u32 v) {
    const TacIns &in = e->ins;
    if (e->has_addr) {
        if (e->addr_base == v || (e->addr_index >= 0 && u32(e->addr_index) == v)) return false;
        if (in.op == TAC_STORE_PTR && reg(in.b) && u32(in.b.value) == v) return in.x >= 1 && in.x <= 4;
        if (in.op == TAC_STORE_FIELD && reg(in.b) && u32(in.b.value) == v) {
            u32 w = in.x >> 28;
            return w >= 1 && w <= 4;
        }
        return false;
    }
    if ((in.op == TAC_DIV || in.op == TAC_MOD) && x_div32_ok(ctx, &in) && x_div_pow2(ctx, &in) < 0)
        return x_type(ctx, v) == RT_I32;
    if (!x_fast(ctx, &in)) return false;
    bool is_a = reg(in.a) && u32(in.a.value) == v, is_b = reg(in.b) && u32(in.b.value) == v;
    switch (in.op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        return ctx->phys_of && in.d != kTacNoReg && x_is_narrow(x_type(ctx, in.d));
    case TAC_SHL: {
        if (!is_a || is_b) return false;
        u32 bv = u32(in.b.value);
        return x_known(ctx, bv) && !(x_const(ctx, bv) & 32) && in.d != kTacNoReg && x_op32(ctx, in.d);
    }
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: {
        u32 a = u32(in.a.value), b = u32(in.b.value);
        if (!is_a && x_known(ctx, a)) return false;
        u32 ta = x_type(ctx, a);
        if (ta != RT_I32 && ta != RT_U32) return false;
        if (x_known(ctx, b)) {
            // An i32 beside a u64 compares unsigned over all 64 bits of its extension.
            if (ta == RT_I32 && x_type(ctx, b) == RT_U64) return false;
            i64 c = i64(x_norm_const(x_const(ctx, b), x_type(ctx, b)));
            return ta == RT_I32 ? fits_i32(c) : (c >= 0 && c <= 0xFFFFFFFFll);
        }
        return x_type(ctx, b) == ta;
    }
    case TAC_LOAD: return in.d != kTacNoReg && flag(ctx->w32, ctx, in.d);
    case TAC_STORE: return is_b && in.a.kind == TAC_IMM && flag(ctx->w32, ctx, ctx->fn->regs + u32(in.a.value));
    case TAC_STORE_FIELD: {
        u32 w = in.x >> 28;
        return is_b && !is_a && w >= 1 && w <= 4;
    }
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: return is_b && !is_a && in.x >= 1 && in.x <= 4;
    case TAC_CAST: {
        u32 to = (in.x >> 8) & 0xFF;
        return x_is_int(to) && kind_size(to) <= 4;
    }
    default: return false;
    }
}

bool x_def_extends(const XFnCtx *ctx, const X64PlanIns *e, u32 v) {
    u32 tv = x_type(ctx, v);
    if (!x_is_narrow(tv)) return true;
    if (flag(ctx->w32, ctx, v)) return false;
    const TacIns &in = e->ins;
    bool f = x_fast(ctx, &in);
    auto extends = [&](const TacOperand &o) {
        return reg(o) ? x_operand_extends(ctx, u32(o.value), tv) : o.kind == TAC_IMM && u64(o.value) == x_norm_const(u64(o.value), tv);
    };
    switch (in.op) {
    case TAC_CONST_INT: return u64(in.a.value) == x_norm_const(u64(in.a.value), tv);
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL: return f && x_op32(ctx, v);
    case TAC_DIV:
    case TAC_MOD: return tv == RT_I32 && x_div32_ok(ctx, &in) && x_div_pow2(ctx, &in) < 0;
    case TAC_AND:
        if (!f) return false;
        if (x_op32(ctx, v)) return true;
        return is_signed_kind(tv) ? extends(in.a) && extends(in.b) : extends(in.a) || extends(in.b);
    case TAC_OR:
    case TAC_XOR: return f && (x_op32(ctx, v) || (extends(in.a) && extends(in.b)));
    case TAC_SHL:
    case TAC_SHR: return f;
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: return true;
    case TAC_LOAD: return in.a.kind == TAC_IMM && x_operand_extends(ctx, ctx->fn->regs + u32(in.a.value), tv);
    case TAC_STORE: return reg(in.b) && x_operand_extends(ctx, u32(in.b.value), tv);
    case TAC_LOAD_FIELD: {
        u32 w = in.x & 0xFF;
        if (!f || (w != 1 && w != 2 && w != 4)) return false;
        return x_norm_implies(loaded_kind(w, (in.x & 0x100) != 0), tv);
    }
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: {
        u32 w = in.x;
        if (!f || (w != 1 && w != 2 && w != 4)) return false;
        u32 own = e->orig && e->orig->d != kTacNoReg ? x_type(ctx, e->orig->d) : RT_I64;
        bool s = x_is_narrow(own) ? is_signed_kind(own) : w == 4;
        return x_norm_implies(loaded_kind(w, s), tv);
    }
    case TAC_CAST: {
        u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
        if (!f || !x_is_int(from) || !x_is_int(to)) return false;
        if (x_cast_is_copy(ctx, &in)) return x_operand_extends(ctx, u32(in.a.value), tv);
        if (x_is_narrow(to)) return x_norm_implies(to, tv);
        if (x_is_narrow(from)) return x_norm_implies(from, tv);
        return false;
    }
    case TAC_LOAD_GLOBAL:
        return in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < ctx->mod->global_count &&
               ctx->mod->globals[in.a.value].data_size == 0;
    default: return false;
    }
}

bool x_cast_is_copy(const XFnCtx *ctx, const TacIns *in) {
    if (in->op != TAC_CAST || !reg(in->a)) return false;
    u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
    if (!x_is_int(from) || !x_is_int(to)) return false;
    bool wide_from = kind_size(from) == 8, wide_to = kind_size(to) == 8;
    if (wide_from && wide_to) return true;
    if ((to == RT_I32 || to == RT_U32) && (from == RT_I32 || from == RT_U32 || wide_from) && in->d != kTacNoReg &&
        flag(ctx->w32, ctx, in->d))
        return true;
    u32 a = u32(in->a.value);
    if (!flag(ctx->normalized, ctx, a)) return false;
    if (x_is_narrow(from)) {
        u32 own = x_type(ctx, a);
        if (!x_is_narrow(own) || !x_norm_implies(own, from)) return false;
    }
    return x_norm_implies(from, to);
}
