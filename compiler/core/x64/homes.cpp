#include "x64/homes.h"

#include "x64/encode.h"

u32 x_val_type(const XFnCtx *ctx, u32 v) { return tac_fn_reg_type(ctx->fn, v); }

bool x_is_narrow(u32 k) { return (k >= RT_I8 && k <= RT_I32) || (k >= RT_U8 && k <= RT_U32); }

bool x_is_signed_narrow(u32 k) { return k >= RT_I8 && k <= RT_I32; }

bool x_is_float(u32 k) { return k == RT_F32 || k == RT_F64; }

i32 var_slot(const XFnCtx *ctx, u32 v) { return -i32(ctx->save_size + 8 * v + 8); }

void xa_slot(XMem *out, const XFnCtx *ctx, u32 v) { *out = XMem{RBP, -1, 1, var_slot(ctx, v)}; }

u8 x_freg(const XFnCtx *ctx, u32 v) { return ctx->freg_of && v < ctx->value_total ? ctx->freg_of[v] : 255; }

u8 x_greg(const XFnCtx *ctx, u32 v) { return ctx->phys_of && v < ctx->value_total ? ctx->phys_of[v] : 255; }

bool var_is_f32(const XFnCtx *ctx, u32 v) { return x_val_type(ctx, v) == RT_F32; }

void ld(XFnCtx *ctx, u32 r, u32 v) {
    if (u8 x = x_freg(ctx, v); x != 255) emit_mov_gpr_xmm(ctx->code, r, x, var_is_f32(ctx, v));
    else if (u8 g = x_greg(ctx, v); g != 255) {
        if (g != r) emit_mov_reg_reg(ctx->code, r, g);
    } else emit_load_slot(ctx->code, r, var_slot(ctx, v));
}

void st(XFnCtx *ctx, u32 v, u32 r) {
    if (u8 x = x_freg(ctx, v); x != 255) emit_mov_xmm_gpr(ctx->code, x, r, var_is_f32(ctx, v));
    else if (u8 g = x_greg(ctx, v); g != 255) {
        if (g != r) emit_mov_reg_reg(ctx->code, g, r);
    } else emit_store_slot(ctx->code, r, var_slot(ctx, v));
}

u32 fld(XFnCtx *ctx, u32 x, u32 v, bool is_f32, bool in_place) {
    if (u8 y = x_freg(ctx, v); y != 255) {
        if (in_place) return y;
        if (y != x) emit_movapd_xx(ctx->code, x, y);
        return x;
    }
    u8 g = x_greg(ctx, v);
    if (g == 255) {
        ld(ctx, RAX, v);
        g = RAX;
    }
    emit_mov_xmm_gpr(ctx->code, x, g, is_f32);
    return x;
}

void fst(XFnCtx *ctx, u32 v, u32 x, bool is_f32) {
    if (u8 y = x_freg(ctx, v); y != 255) {
        if (y != x) emit_movapd_xx(ctx->code, y, x);
        return;
    }
    emit_mov_gpr_xmm(ctx->code, RAX, x, is_f32);
    st(ctx, v, RAX);
}

void ld_op(XFnCtx *ctx, u32 r, const TacOperand &o) {
    if (o.kind == TAC_REG) ld(ctx, r, u32(o.value));
    else emit_mov_imm(ctx->code, r, o.kind == TAC_IMM ? u64(o.value) : 0);
}

u32 x_op_type(const XFnCtx *ctx, const TacOperand &o) { return o.kind == TAC_REG ? x_val_type(ctx, u32(o.value)) : RT_I64; }

namespace {

u32 width_of(u32 kind) {
    switch (kind) {
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    default: return 4;
    }
}

u64 extend_const(u64 c, u32 kind) {
    switch (kind) {
    case RT_I8: return u64(i64(i8(c)));
    case RT_I16: return u64(i64(i16(c)));
    case RT_I32: return u64(i64(i32(c)));
    case RT_U8: return u8(c);
    case RT_U16: return u16(c);
    case RT_U32: return u32(c);
    default: return c;
    }
}

}  // namespace

void x_ld_ext(XFnCtx *ctx, u32 r, const TacOperand &o, u32 kind) {
    if (!x_is_narrow(kind)) {
        ld_op(ctx, r, o);
    } else if (o.kind != TAC_REG) {
        emit_mov_imm(ctx->code, r, extend_const(o.kind == TAC_IMM ? u64(o.value) : 0, kind));
    } else if (u8 g = x_greg(ctx, u32(o.value)); x_freg(ctx, u32(o.value)) != 255 || g != 255) {
        ld(ctx, r, u32(o.value));
        emit_normalize_int_reg(ctx->code, r, kind);
    } else {
        XMem m;
        xa_slot(&m, ctx, u32(o.value));
        x_emit_load(ctx->code, r, m, width_of(kind), x_is_signed_narrow(kind));
    }
}

void emit_normalize_int_reg(XBuf *b, u32 r, u32 kind) {
    u8 hi = r >= 8 ? 5 : 0;  // REX.R and REX.B: the register is both operands
    switch (kind) {
    case RT_I8:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xBE);
        break;
    case RT_I16:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xBF);
        break;
    case RT_I32:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x63);
        break;
    case RT_U8:
        // The REX prefix is always there, so that registers 4 to 7 mean spl … dil.
        emit8(b, u8(0x40 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xB6);
        break;
    case RT_U16:
        emit8(b, u8(0x40 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xB7);
        break;
    case RT_U32:
        emit8(b, u8(0x40 | hi));
        emit8(b, 0x89);
        break;
    default: return;
    }
    emit_modrm(b, 3, r, r);
}

void emit_mov_imm(XBuf *b, u32 r, u64 c) {
    if (c <= 0xFFFFFFFFull) {
        if (r >= 8) emit8(b, 0x41);
        emit8(b, u8(0xB8 + r % 8));
        emit32(b, u32(c));
    } else if (c >= 0xFFFFFFFF80000000ull) {
        emit_rex_w(b, 0, r);
        emit8(b, 0xC7);
        emit_modrm(b, 3, 0, r);
        emit32(b, u32(c));
    } else {
        emit_mov_reg_imm64(b, r, c);
    }
}

void x_emit_load(XBuf *b, u32 r, const XMem &m, u32 width, bool is_signed) {
    static const u8 movsxd[] = {0x63};
    static const u8 mov32[] = {0x8B};
    static const u8 s16[] = {0x0F, 0xBF};
    static const u8 z16[] = {0x0F, 0xB7};
    static const u8 s8[] = {0x0F, 0xBE};
    static const u8 z8[] = {0x0F, 0xB6};
    switch (width) {
    case 4:
        if (is_signed) xm(b, false, true, false, movsxd, 1, r, m);
        else xm(b, false, false, false, mov32, 1, r, m);
        break;
    case 2:
        if (is_signed) xm(b, false, true, false, s16, 2, r, m);
        else xm(b, false, false, false, z16, 2, r, m);
        break;
    case 1:
        if (is_signed) xm(b, false, true, false, s8, 2, r, m);
        else xm(b, false, false, false, z8, 2, r, m);
        break;
    default: xm(b, false, true, false, mov32, 1, r, m); break;
    }
}

void x_emit_store(XBuf *b, const XMem &m, u32 r, u32 width) {
    static const u8 mov8[] = {0x88};
    static const u8 mov[] = {0x89};
    switch (width) {
    case 1: xm(b, false, false, true, mov8, 1, r, m); break;
    case 2: xm(b, true, false, false, mov, 1, r, m); break;
    case 4: xm(b, false, false, false, mov, 1, r, m); break;
    default: xm(b, false, true, false, mov, 1, r, m); break;
    }
}

void x_home_params(XFnCtx *ctx, const u32 *params, const u32 *regs, u32 count) {
    // Every value lives in its slot: the stores need no ordering.
    for (u32 i = 0; i < count; i++) st(ctx, params[i], regs[i]);
}
