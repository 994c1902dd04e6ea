// Floating-point selection: f32 and f64 arithmetic, square root, the comparisons and the casts
// between the float kinds and the integers. The register forms serve values a plan put in XMM
// registers; everything else takes the generic forms through rax, xmm0 and xmm1. Results
// are those of the VM: a cast of a float outside the target's range (NaN included) is the
// most negative i64, 2^63 for u64, and a narrow integer source is extended by its own kind
// before it converts.
#include <initializer_list>

#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/homes.h"

namespace {

constexpr u8 kSs = 0xF3, kSd = 0xF2;

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

bool is_int_kind(u32 k) { return k >= RT_I8 && k <= RT_U64; }

// The SSE opcode of add, sub, mul and div.
u8 arith_opcode(u32 op) {
    switch (op) {
    case TAC_ADD: return 0x58;
    case TAC_SUB: return 0x5C;
    case TAC_MUL: return 0x59;
    default: return 0x5E;
    }
}

bool reg_operand(const TacOperand &o) { return o.kind == TAC_REG; }

u32 reg_of(const TacOperand &o) { return u32(o.value); }

// ucomiss or ucomisd first, second.
void ucomis(XBuf *b, bool f32, u32 first, u32 second) { emit_sse_rr(b, f32 ? 0 : 0x66, 0x2E, first, second, false); }

// rax = 0 or 1 from the flags of ucomis first, second: equal and ordered; different or
// unordered; above; above or equal.
void flags_to_rax(XBuf *b, u32 op) {
    switch (op) {
    case TAC_CMP_EQ: put(b, {0x0F, 0x94, 0xC0, 0x0F, 0x9B, 0xC1, 0x20, 0xC8}); break;  // sete al; setnp cl; and al, cl
    case TAC_CMP_NE: put(b, {0x0F, 0x95, 0xC0, 0x0F, 0x9A, 0xC1, 0x08, 0xC8}); break;  // setne al; setp cl; or al, cl
    case TAC_CMP_LT:
    case TAC_CMP_GT: emit_setcc(b, CC_A); break;
    default: emit_setcc(b, CC_AE); break;
    }
    emit_movzx_rax_al(b);
}

// The operand that ucomis compares first: b for lt and le (a < b is b above a).
bool swapped(u32 op) { return op == TAC_CMP_LT || op == TAC_CMP_LE; }

// xmm n = an operand's bits through rax.
void gpr_to_xmm(XFnCtx *ctx, u32 n, const TacOperand &o, bool f32) {
    ld_op(ctx, RAX, o);
    emit_mov_xmm_gpr(ctx->code, n, RAX, f32);
}

void store_rax(XFnCtx *ctx, const TacIns *in) {
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

void arith_regs(XFnCtx *ctx, const TacIns *in, bool f32) {
    XBuf *b = ctx->code;
    u32 va = reg_of(in->a), vb = reg_of(in->b);
    u8 xd = in->d != kTacNoReg ? x_freg(ctx, in->d) : 255;
    u8 xb = x_freg(ctx, vb);
    // The destination's register would lose b before it is read when a is another value.
    u32 w = (xd == 255 || (xd == xb && va != vb)) ? 0 : xd;
    fld(ctx, w, va, f32, false);
    u32 sb = xb != 255 ? xb : fld(ctx, 1, vb, f32, false);
    emit_sse_rr(b, f32 ? kSs : kSd, arith_opcode(in->op), w, sb, false);
    if (in->d != kTacNoReg && w != xd) fst(ctx, in->d, w, f32);
}

void compare_regs(XFnCtx *ctx, const TacIns *in, bool f32) {
    u32 first = reg_of(swapped(in->op) ? in->b : in->a), second = reg_of(swapped(in->op) ? in->a : in->b);
    u32 x1 = fld(ctx, 0, first, f32, true);
    u32 x2 = fld(ctx, 1, second, f32, true);
    ucomis(ctx->code, f32, x1, x2);
    flags_to_rax(ctx->code, in->op);
    store_rax(ctx, in);
}

// float -> u64: values from 2^63 up convert after subtracting 2^63 and get bit 63 set again
// (bts leaves the cvtt result of a value from 2^64 up, 2^63, as it is).
void float_to_u64(XBuf *b, bool f32) {
    emit_mov_imm(b, RCX, f32 ? 0x5F000000ull : 0x43E0000000000000ull);
    put(b, {0x66, 0x48, 0x0F, 0x6E, 0xC9});  // movq xmm1, rcx
    emit_sse_rr(b, f32 ? 0 : 0x66, 0x2F, 0, 1, false);  // comiss / comisd xmm0, xmm1
    u32 big = emit_jump8(b, 0x73);                        // jae Lbig
    emit_sse_rr(b, f32 ? kSs : kSd, 0x2C, RAX, 0, true);   // cvttss2si / cvttsd2si rax, xmm0
    u32 done = emit_jump8(b, 0xEB);
    land8(b, big);
    emit_sse_rr(b, f32 ? kSs : kSd, 0x5C, 0, 1, false);  // subss / subsd xmm0, xmm1
    emit_sse_rr(b, f32 ? kSs : kSd, 0x2C, RAX, 0, true);
    put(b, {0x48, 0x0F, 0xBA, 0xE8, 0x3F});  // bts rax, 63
    land8(b, done);
}

// xmm0 = rax taken as u64: a value with bit 63 set is halved keeping its low bit (so that it
// rounds as the whole value would), converted and doubled.
void u64_to_float(XBuf *b, bool f32) {
    emit_test_rax_rax(b);
    u32 big = emit_jump8(b, 0x78);  // js Lbig
    emit_sse_rr(b, f32 ? kSs : kSd, 0x2A, 0, RAX, true);
    u32 done = emit_jump8(b, 0xEB);
    land8(b, big);
    put(b, {0x48, 0x89, 0xC1, 0x48, 0xD1, 0xE9, 0x83, 0xE0, 0x01, 0x48, 0x09, 0xC1});  // mov rcx, rax; shr rcx, 1; and eax, 1; or rcx, rax
    emit_sse_rr(b, f32 ? kSs : kSd, 0x2A, 0, RCX, true);
    emit_sse_rr(b, f32 ? kSs : kSd, 0x58, 0, 0, false);  // adds? xmm0, xmm0
    land8(b, done);
}

// The register forms of a cast; false when the pair takes the generic form.
bool cast_regs(XFnCtx *ctx, const TacIns *in, u32 from, u32 to) {
    XBuf *b = ctx->code;
    u32 va = reg_of(in->a);
    u8 xd = x_freg(ctx, in->d);
    u32 w = xd != 255 ? xd : 0;
    if (x_is_float(from) && x_is_float(to) && from != to) {
        u32 src = fld(ctx, w, va, from == RT_F32, true);
        emit_sse_rr(b, from == RT_F32 ? kSs : kSd, 0x5A, w, src, false);
        if (xd == 255) fst(ctx, in->d, 0, to == RT_F32);
        return true;
    }
    if (x_is_float(from) && x_is_narrow(to)) {
        u32 src = fld(ctx, 0, va, from == RT_F32, true);
        emit_sse_rr(b, from == RT_F32 ? kSs : kSd, 0x2C, RAX, src, true);
        st(ctx, in->d, RAX);
        return true;
    }
    if (x_is_narrow(from) && x_is_float(to)) {
        x_ld_ext(ctx, RAX, in->a, from);
        emit_sse_rr(b, 0, 0x57, w, w, false);  // xorps: no dependency on the register's old value
        emit_sse_rr(b, to == RT_F32 ? kSs : kSd, 0x2A, w, RAX, true);
        if (xd == 255) fst(ctx, in->d, 0, to == RT_F32);
        return true;
    }
    return false;
}

void cast_generic(XFnCtx *ctx, const TacIns *in, u32 from, u32 to) {
    XBuf *b = ctx->code;
    bool ff = from == RT_F32, tf = to == RT_F32;
    if (x_is_float(from) && x_is_float(to)) {
        ld_op(ctx, RAX, in->a);
        if (from != to) {
            emit_mov_xmm_gpr(b, 0, RAX, ff);
            emit_sse_rr(b, ff ? kSs : kSd, 0x5A, 0, 0, false);
            emit_mov_gpr_xmm(b, RAX, 0, tf);
        }
    } else if (x_is_float(from) && is_int_kind(to)) {
        gpr_to_xmm(ctx, 0, in->a, ff);
        if (to == RT_U64) float_to_u64(b, ff);
        else emit_sse_rr(b, ff ? kSs : kSd, 0x2C, RAX, 0, true);
    } else if (is_int_kind(from) && x_is_float(to)) {
        if (from == RT_U64) {
            ld_op(ctx, RAX, in->a);
            u64_to_float(b, tf);
        } else {
            x_ld_ext(ctx, RAX, in->a, from);
            emit_sse_rr(b, tf ? kSs : kSd, 0x2A, 0, RAX, true);
        }
        emit_mov_gpr_xmm(b, RAX, 0, tf);
    } else {
        // Other kinds keep their bits, as in the VM.
        ld_op(ctx, RAX, in->a);
    }
    store_rax(ctx, in);
}

}  // namespace

void x_float_arith(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    bool f32 = x_op_type(ctx, in->a) == RT_F32;
    if (ctx->freg_of && reg_operand(in->a) && reg_operand(in->b)) return arith_regs(ctx, in, f32);
    gpr_to_xmm(ctx, 0, in->a, f32);
    gpr_to_xmm(ctx, 1, in->b, f32);
    emit_sse_rr(b, f32 ? kSs : kSd, arith_opcode(in->op), 0, 1, false);
    emit_mov_gpr_xmm(b, RAX, 0, f32);
    store_rax(ctx, in);
}

void x_float_compare(XFnCtx *ctx, const TacIns *in) {
    bool f32 = x_op_type(ctx, in->a) == RT_F32;
    if (ctx->freg_of && reg_operand(in->a) && reg_operand(in->b)) return compare_regs(ctx, in, f32);
    gpr_to_xmm(ctx, 0, swapped(in->op) ? in->b : in->a, f32);
    gpr_to_xmm(ctx, 1, swapped(in->op) ? in->a : in->b, f32);
    ucomis(ctx->code, f32, 0, 1);
    flags_to_rax(ctx->code, in->op);
    store_rax(ctx, in);
}

void x_float_cast(XFnCtx *ctx, const TacIns *in) {
    u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
    if (in->d == kTacNoReg) return;
    if (ctx->freg_of && reg_operand(in->a) && cast_regs(ctx, in, from, to)) return;
    cast_generic(ctx, in, from, to);
}

void x_fsqrt(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    if (in->d == kTacNoReg) return;
    bool f32 = in->x == 4;
    if (ctx->freg_of && reg_operand(in->a)) {
        u8 xd = x_freg(ctx, in->d);
        u32 w = xd != 255 ? xd : 0;
        u32 src = fld(ctx, w, reg_of(in->a), f32, true);
        emit_sse_rr(b, f32 ? kSs : kSd, 0x51, w, src, false);
        if (xd == 255) fst(ctx, in->d, 0, f32);
        return;
    }
    gpr_to_xmm(ctx, 0, in->a, f32);
    emit_sse_rr(b, f32 ? kSs : kSd, 0x51, 0, 0, false);
    emit_mov_gpr_xmm(b, RAX, 0, f32);
    store_rax(ctx, in);
}

u8 x_fcmp(XFnCtx *ctx, u32 op, const TacOperand &a, const TacOperand &b) {
    bool f32 = x_op_type(ctx, a) == RT_F32;
    const TacOperand &first = swapped(op) ? b : a, &second = swapped(op) ? a : b;
    u32 x1 = first.kind == TAC_REG ? fld(ctx, 0, reg_of(first), f32, true) : (gpr_to_xmm(ctx, 0, first, f32), 0u);
    u32 x2 = second.kind == TAC_REG ? fld(ctx, 1, reg_of(second), f32, true) : (gpr_to_xmm(ctx, 1, second, f32), 1u);
    ucomis(ctx->code, f32, x1, x2);
    return op == TAC_CMP_LT || op == TAC_CMP_GT ? CC_A : CC_AE;
}
