// The register-planned integer forms of the block emitter: operands in their planned
// registers, known constants as immediates, 32-bit instructions for narrow destinations, an
// extension only where a reader needs one; shifts, compares, conditional moves and the three
// division forms (by a power of two, by a constant through its reciprocal, in 32 bits).
#include <initializer_list>

#include "tac/div_magic.h"
#include "x64/encode.h"
#include "x64/homes.h"
#include "x64/plan.h"

namespace {

// /digit of 81 and 83, r/m op= r, and r op= r/m, by XAluOp.
constexpr u8 XA_EXT[6] = {0, 5, 4, 1, 6, 7};
constexpr u8 XA_RM_OP[6] = {0x01, 0x29, 0x21, 0x09, 0x31, 0x39};
constexpr u8 XA_MR_OP[6] = {0x03, 0x2B, 0x23, 0x0B, 0x33, 0x3B};

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

bool fits8(i64 v) { return v >= -128 && v <= 127; }
// Wide forms sign-extend their imm32, so 0x80000000 does not fit: it would be read back as
// -2147483648.
bool fits32(i64 v) { return v >= -0x80000000ll && v <= 0x7FFFFFFFll; }

// [REX] with W, R (reg >= 8) and B (rm >= 8); nothing when no bit is set.
void rex(XBuf *b, bool w, u32 reg, u32 rm) {
    u8 r = u8(0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0));
    // A bare 0x40 would only matter for byte registers, and the instructions built with this
    // helper work on 32 or 64 bits.
    if (r != 0x40) emit8(b, r);
}

bool known(const XFnCtx *ctx, u32 v) { return x_known(ctx, v); }

// The memory home of a value: its save slot while its register is displaced, else its slot.
XMem home(const XFnCtx *ctx, u32 v) {
    u8 g = x_greg(ctx, v);
    // The 255 test comes first because g is then used as a bit number in the displaced mask.
    if (g != 255 && (ctx->displaced >> g & 1)) return XMem{RBP, -1, 1, x_save_slot(ctx, g)};
    return XMem{RBP, -1, 1, var_slot(ctx, v)};
}

// op r, imm (83 ib or 81 id) with the operation's /digit.
void alu_imm(XBuf *b, u32 op, bool wide, u32 r, i64 imm) {
    rex(b, wide, 0, r);
    // The 83 form sign-extends its byte: 127 takes it, while 128 needs the 81 form because 0x80
    // would mean -128.
    if (fits8(imm)) {
        emit8(b, 0x83);
        emit_modrm(b, 3, XA_EXT[op], r);
        emit8(b, u8(imm));
    } else {
        emit8(b, 0x81);
        emit_modrm(b, 3, XA_EXT[op], r);
        emit32(b, u32(imm));
    }
}

// shl / shr / sar r, imm8 (C1 /digit).
void shift_imm(XBuf *b, bool wide, u32 digit, u32 r, u32 count) {
    rex(b, wide, 0, r);
    emit8(b, 0xC1);
    emit_modrm(b, 3, digit, r);
    emit8(b, u8(count));
}

// mov r32, r32: clears the upper half.
void mov32(XBuf *b, u32 r) {
    rex(b, false, r, r);
    emit8(b, 0x89);
    emit_modrm(b, 3, r, r);
}

// The register d writes to (its planned general register), 255 for none.
u8 dest_reg(const XFnCtx *ctx, u32 d) {
    // A value planned into an XMM register also yields 255, so callers compute in rax and let st
    // move the result across.
    if (d == kTacNoReg || x_freg(ctx, d) != 255) return 255;
    return x_greg(ctx, d);
}

// A set flag lets the emitters below skip the extension after a narrow result. A null table or a
// number past value_total counts as not set.
bool low32(const XFnCtx *ctx, u32 v) { return ctx->w32 && v < ctx->value_total && ctx->w32[v]; }
// A set flag means the value can be loaded with a plain ld where its full 64 bits matter;
// otherwise the reader extends it first.
bool normalized(const XFnCtx *ctx, u32 v) { return ctx->normalized && v < ctx->value_total && ctx->normalized[v]; }

u32 size_of(u32 k) { return vesk_type_size(k); }
bool is_signed_kind(u32 k) { return k >= RT_I8 && k <= RT_I64; }
bool unsigned_kind(u32 k) { return k == RT_U8 || k == RT_U16 || k == RT_U32 || k == RT_U64; }

// imul w, src (0F AF), 32- or 64-bit.
void imul_rr(XBuf *b, bool wide, u32 w, u32 src) {
    static const u8 op[] = {0x0F, 0xAF};
    xr(b, wide, op, 2, w, src);
}

// rax = a loaded as the division forms want it: as it is when normalised, else extended.
void load_dividend(XFnCtx *ctx, u32 r, u32 a) {
    if (normalized(ctx, a)) ld(ctx, r, a);
    else x_ld_ext(ctx, r, tac_reg(a), x_type(ctx, a));
}

}  // namespace

// Emits r op= v, trying a constant, a planned register, an XMM register and memory in that order.
// A constant too big for imm32 and an XMM value both pass through rcx, so r must not be rcx and
// the caller must hold nothing there.
void x_alu(XFnCtx *ctx, u32 op, bool wide, u32 r, u32 v) {
    XBuf *b = ctx->code;
    if (known(ctx, v)) {
        u64 c = x_const(ctx, v);
        // In 32 bits only the low half counts: 0xFFFFFFFF becomes -1 and takes the one-byte
        // immediate. The result then fits in 32 bits by construction, so only wide operations
        // reach the rcx path below.
        i64 imm = wide ? i64(c) : i64(i32(u32(c)));
        if (fits32(imm)) {
            alu_imm(b, op, wide, r, imm);
            return;
        }
        emit_mov_imm(b, RCX, c);
        rex(b, wide, RCX, r);
        emit8(b, XA_RM_OP[op]);
        emit_modrm(b, 3, RCX, r);
        return;
    }
    u8 s = x_src_greg(ctx, v);
    if (s != 255) {
        rex(b, wide, s, r);
        emit8(b, XA_RM_OP[op]);
        emit_modrm(b, 3, s, r);
        return;
    }
    if (x_freg(ctx, v) != 255) {
        ld(ctx, RCX, v);
        rex(b, wide, RCX, r);
        emit8(b, XA_RM_OP[op]);
        emit_modrm(b, 3, RCX, r);
        return;
    }
    xm(b, false, wide, false, &XA_MR_OP[op], 1, r, home(ctx, v));
}

// Emits add, sub, and, or, xor and mul. The result is built in W, which is the destination's own
// register when that is possible and rax otherwise; finish then extends it if needed and stores it
// if W is not already the destination.
void x_arith(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 d = in->d;
    u32 T = d != kTacNoReg ? x_type(ctx, d) : RT_I64;
    bool wide = !x_is_narrow(T);
    u8 R = dest_reg(ctx, d);
    u32 a = u32(in->a.value), bv = u32(in->b.value);
    u32 op = in->op;
    u32 W = RAX;
    auto finish = [&] {
        // A u32 needs no extension because a 32-bit instruction clears the upper half. A u8 sum of
        // 200 + 100 leaves 300 in the register and has to be cut to 44, unless low32 says that can
        // be left out.
        if (!wide && T != RT_U32 && !low32(ctx, d)) emit_normalize_int_reg(b, W, T);
        if (W != R && d != kTacNoReg) st(ctx, d, W);
    };
    // 0 - b becomes a load and a neg, which saves materialising the zero.
    if (op == TAC_SUB && known(ctx, a) && x_const(ctx, a) == 0 && !known(ctx, bv)) {
        W = R != 255 ? R : u8(RAX);
        ld(ctx, W, bv);
        rex(b, wide, 0, W);
        emit8(b, 0xF7);
        emit_modrm(b, 3, 3, W);  // neg
        finish();
        return;
    }
    u32 first = a, second = bv;
    // When b already sits in the destination register, loading a there would destroy it. The
    // operations other than sub commute, so the operands swap and the work happens in place on b.
    if (op != TAC_SUB && R != 255 && a != bv && x_src_greg(ctx, bv) == R) {
        first = bv;
        second = a;
    }
    u8 F = x_src_greg(ctx, first);
    // With source and destination in different registers, lea adds without a separate mov and
    // leaves the source intact. When F equals R the plain two-operand form below does the job in
    // place.
    if ((op == TAC_ADD || op == TAC_SUB) && R != 255 && F != 255 && F != R) {
        static const u8 lea[] = {0x8D};
        if (known(ctx, second)) {
            u64 c = x_const(ctx, second);
            i64 k = wide ? i64(c) : i64(i32(u32(c)));
            // Negated as the subtraction wraps: the smallest i64 stays itself (and takes no lea).
            if (op == TAC_SUB) k = i64(u64(0) - u64(k));
            // Tested after the negation: subtracting -2147483648 would need a displacement of
            // 2147483648, so it falls through to the ordinary sub.
            if (fits32(k)) {
                xm(b, false, wide, false, lea, 1, R, XMem{F, -1, 1, i32(k)});
                W = R;
                finish();
                return;
            }
        } else if (op == TAC_ADD) {
            u8 S = x_src_greg(ctx, second);
            if (S != 255) {
                xm(b, false, wide, false, lea, 1, R, XMem{F, S, 1, 0});
                W = R;
                finish();
                return;
            }
        }
    }
    // For a subtraction whose second operand lives in R, loading the first into R would overwrite
    // it, so the work moves to rax. With both operands the same value there is nothing to lose and
    // R is kept.
    W = R == 255 || (x_src_greg(ctx, second) == R && first != second) ? u8(RAX) : R;
    ld(ctx, W, first);
    switch (op) {
    case TAC_ADD: x_alu(ctx, XA_ADD, wide, W, second); break;
    case TAC_SUB: x_alu(ctx, XA_SUB, wide, W, second); break;
    case TAC_AND: x_alu(ctx, XA_AND, wide, W, second); break;
    case TAC_OR: x_alu(ctx, XA_OR, wide, W, second); break;
    case TAC_XOR: x_alu(ctx, XA_XOR, wide, W, second); break;
    default: {  // mul
        if (known(ctx, second)) {
            // A 32-bit multiply reads only the constant's low 32 bits.
            u64 c = wide ? x_const(ctx, second) : u64(u32(x_const(ctx, second)));
            if (c == 0 && !wide) {
                emit_mov_imm(b, W, 0);
            } else if (c == 1) {
                // No multiply is emitted here, so this move stands in for the 32-bit write that
                // would have cleared the upper half.
                if (!wide) mov32(b, W);
            } else if (c && !(c & (c - 1))) {
                // A single set bit turns into its index: c = 8 shifts left by 3. A wide zero is
                // excluded by the c test and goes on to the imul by immediate.
                shift_imm(b, wide, 4, W, u32(__builtin_ctzll(c)));
            } else if (!wide || fits32(i64(c))) {
                i64 k = wide ? i64(c) : i64(i32(u32(c)));
                rex(b, wide, W, W);
                if (fits8(k)) {
                    emit8(b, 0x6B);
                    emit_modrm(b, 3, W, W);
                    emit8(b, u8(k));
                } else {
                    emit8(b, 0x69);
                    emit_modrm(b, 3, W, W);
                    emit32(b, u32(k));
                }
            } else {
                // Only a wide constant outside the imm32 range gets here; imul has no 64-bit
                // immediate, so it goes through rcx.
                emit_mov_imm(b, RCX, c);
                imul_rr(b, wide, W, RCX);
            }
        } else if (u8 S = x_src_greg(ctx, second); S != 255) {
            imul_rr(b, wide, W, S);
        } else if (x_freg(ctx, second) != 255) {
            ld(ctx, RCX, second);
            imul_rr(b, wide, W, RCX);
        } else {
            static const u8 opc[] = {0x0F, 0xAF};
            xm(b, false, wide, false, opc, 2, W, home(ctx, second));
        }
        break;
    }
    }
    finish();
}

// Shift counts are taken modulo 64 whatever the kind. The value is shifted in 64 bits, except for
// a narrow left shift by a known count whose low 32 bits come out the same in 32.
void x_shift(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 d = in->d, a = u32(in->a.value), bv = u32(in->b.value);
    u32 T = d != kTacNoReg ? x_type(ctx, d) : RT_I64;
    u8 R = dest_reg(ctx, d);
    bool cst = known(ctx, bv);
    u64 c = cst ? x_const(ctx, bv) : 0;
    u32 W = ctx->phys_of && R != 255 ? R : u8(RAX);
    // The count sits in the destination register, and loading the value there first would destroy
    // it before it reaches rcx.
    if (!cst && x_src_greg(ctx, bv) == R && R != 255 && a != bv) W = RAX;
    // Bit 5 must be clear because a 32-bit shift masks its count to 5 bits: a shift by 40 has to
    // leave the low half zero, but in 32 bits it would shift by 8. A count of 65 is fine and
    // shifts by 1.
    if (in->op == TAC_SHL && cst && !(c & 32) && x_is_narrow(T)) {
        ld(ctx, W, a);
        if (c & 63) shift_imm(b, false, 4, W, u32(c & 63));
        else mov32(b, W);
        if (T != RT_U32 && !low32(ctx, d)) emit_normalize_int_reg(b, W, T);
    } else {
        u32 ka = x_type(ctx, a);
        // A right shift brings upper bits down into the result, so the operand must be properly
        // extended before it.
        if (normalized(ctx, a)) ld(ctx, W, a);
        else x_ld_ext(ctx, W, in->a, ka);
        // The kind of the shifted value, not of the destination, picks shr (5) for unsigned kinds
        // or sar (7) for the rest.
        u32 digit = in->op == TAC_SHL ? 4 : unsigned_kind(ka) ? 5 : 7;
        if (cst) {
            if (c & 63) shift_imm(b, true, digit, W, u32(c & 63));
        } else {
            // The variable count is read from cl, and the 64-bit form masks it to 6 bits, matching
            // the c & 63 of the constant case.
            ld(ctx, RCX, bv);
            rex(b, true, 0, W);
            emit8(b, 0xD3);
            emit_modrm(b, 3, digit, W);
        }
        if (ctx->normalized && x_is_narrow(T) && !low32(ctx, d)) {
            bool fits = false;
            // A right shift never leaves the range of its source kind, so the extension can go
            // when the destination holds that whole range. u8 into i16 fits; u16 into i16 does
            // not, and neither does a signed source into u32, where -1 >> 1 is still -1.
            if (in->op == TAC_SHR && x_is_narrow(ka)) {
                if (!is_signed_kind(ka)) fits = size_of(ka) < size_of(T) || (size_of(ka) == size_of(T) && !is_signed_kind(T));
                else fits = is_signed_kind(T) && size_of(T) >= size_of(ka);
            }
            if (!fits) emit_normalize_int_reg(b, W, T);
        }
    }
    if (W != R && d != kTacNoReg) st(ctx, d, W);
}

// Emits a compare of a with bv and returns the condition code that makes op true. The result lives
// only in the flags, so the caller must use the code before anything else changes them.
u8 x_cmp(XFnCtx *ctx, u32 op, u32 a, u32 bv) {
    XBuf *b = ctx->code;
    u32 A = x_type(ctx, a), B = x_type(ctx, bv);
    bool u = A == RT_U64 || B == RT_U64;
    bool bc = known(ctx, bv);
    u64 c = bc ? x_const(ctx, bv) : 0;
    if (bc && x_is_narrow(B)) c = x_norm_const(c, B);
    // WIDE compares 64 bits using the registers as they stand, NARROW compares only the low 32,
    // and FALLBACK first extends both operands into rax and rcx.
    enum { WIDE, NARROW, FALLBACK } form = FALLBACK;
    if (x_is_int(A)) {
        bool e = x_operand_extends(ctx, a, A) && (bc || (x_is_int(B) && x_operand_extends(ctx, bv, B)));
        if (A == RT_I64 || A == RT_U64) form = bc || (!x_is_float(B) && !x_is_narrow(B)) || e ? WIDE : NARROW;
        else form = e ? WIDE : NARROW;
    } else if (!x_is_float(A)) {
        form = bc || (!x_is_float(B) && !x_is_narrow(B)) ? WIDE : FALLBACK;
    }
    if (form == NARROW) {
        // Beside a u64 the comparison is unsigned over the i32 extended to 64 bits, which no
        // 32-bit compare gives.
        bool ok = (A == RT_I32 && !u && ((bc && fits32(i64(c))) || (!bc && B == RT_I32))) ||
                  (A == RT_U32 && ((bc && c <= 0xFFFFFFFFull) || (!bc && B == RT_U32)));
        if (ok) {
            u8 e = x_src_greg(ctx, a);
            if (e == 255) {
                ld(ctx, RAX, a);
                e = RAX;
            }
            // Only the bit pattern matters in 32 bits: a u32 constant 0xFFFFFFF0 is encoded as -16
            // and compares correctly.
            if (bc) alu_imm(b, XA_CMP, false, e, i64(i32(u32(c))));
            else x_alu(ctx, XA_CMP, false, e, bv);
            // In 32 bits a u32 of 0x80000000 would look negative, so the unsigned codes are
            // needed. The 64-bit forms can keep signed codes for u32, since an extended u32 is
            // never negative there.
            u = A == RT_U32;
        } else {
            form = FALLBACK;
        }
    }
    if (form == WIDE) {
        u8 e = x_src_greg(ctx, a);
        if (e == 255) {
            ld(ctx, RAX, a);
            e = RAX;
        }
        if (bc && fits32(i64(c))) {
            alu_imm(b, XA_CMP, true, e, i64(c));
        } else if (bc) {
            emit_mov_imm(b, RCX, c);
            rex(b, true, RCX, e);
            emit8(b, 0x39);
            emit_modrm(b, 3, RCX, e);
        } else {
            x_alu(ctx, XA_CMP, true, e, bv);
        }
    } else if (form == FALLBACK) {
        x_ld_ext(ctx, RAX, tac_reg(a), A);
        x_ld_ext(ctx, RCX, tac_reg(bv), B);
        emit_cmp_rax_rcx(b);
    }
    static const u8 signed_cc[6] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
    static const u8 unsigned_cc[6] = {CC_E, CC_NE, CC_B, CC_BE, CC_A, CC_AE};
    // Both tables are indexed by distance from TAC_CMP_EQ, so the compare operations must stay
    // consecutive in the order eq, ne, lt, le, gt, ge.
    u32 rel = op - TAC_CMP_EQ;
    return u ? unsigned_cc[rel] : signed_cc[rel];
}

// Replaces a branch around the block cmov_block with one conditional move per fused entry there,
// each assigning a value to a local. The flags of the preceding compare must survive the whole
// loop, so nothing but moves may be emitted in it.
void x_emit_cmovs(XFnCtx *ctx, const X64Plan *plan, const X64PlanIns *branch, u8 cc) {
    XBuf *b = ctx->code;
    // x86 condition codes come in complementary pairs that differ in the low bit, so cc ^ 1 is the
    // opposite condition (e and ne, for instance).
    u8 cond = branch->cmov_mode == 1 ? cc : u8(cc ^ 1);
    u32 arm = branch->cmov_block;
    for (u32 i = plan->block_start[arm]; i < plan->block_start[arm + 1]; i++) {
        const X64PlanIns &e = plan->ins[i];
        if (!e.fused) continue;
        u32 l = ctx->fn->regs + u32(e.ins.a.value), v = u32(e.ins.b.value);
        u8 t = x_src_greg(ctx, l);
        u32 target = t != 255 ? t : u8(RAX);
        // The old value has to be in rax first, because a cmov that is not taken leaves its target
        // alone and the store below runs either way.
        if (t == 255) ld(ctx, RAX, l);
        const u8 op[] = {0x0F, u8(0x40 + cond)};
        if (known(ctx, v)) {
            // cmov has no immediate form, so the constant passes through rcx. emit_mov_imm uses
            // mov even for zero; an xor would wipe out the flags.
            emit_mov_imm(b, RCX, x_const(ctx, v));
            xr(b, true, op, 2, target, RCX);
        } else if (u8 s = x_src_greg(ctx, v); s != 255) {
            xr(b, true, op, 2, target, s);
        } else {
            xm(b, false, true, false, op, 2, target, home(ctx, v));
        }
        if (t == 255) st(ctx, l, RAX);
    }
}

// Returns false before emitting anything when x_div_pow2 gives a negative k. Otherwise the divisor
// is 2^k, and k = 0 means division by 1, where the dividend itself is the quotient.
bool x_div_by_pow2(XFnCtx *ctx, const TacIns *in) {
    i32 k = x_div_pow2(ctx, in);
    if (k < 0) return false;
    XBuf *b = ctx->code;
    bool is_div = in->op == TAC_DIV;
    u32 a = u32(in->a.value);
    load_dividend(ctx, RAX, a);
    u32 result = RAX;
    if (x_unsigned_op(ctx, in)) {
        if (k > 0 && is_div) {
            shift_imm(b, true, 5, RAX, u32(k));
        } else if (k > 0) {
            u64 mask = (u64(1) << k) - 1;
            // and sign-extends its imm32: the mask for k = 31, 0x7FFFFFFF, is the last that fits,
            // while 0xFFFFFFFF for k = 32 would become all ones and mask nothing.
            if (k > 31) {
                emit_mov_imm(b, RCX, mask);
                put(b, {0x48, 0x21, 0xC8});  // and rax, rcx
            } else {
                put(b, {0x48, 0x25});  // and rax, imm32
                emit32(b, u32(mask));
            }
        }
    } else if (k > 0) {
        // sar alone rounds down, so a negative dividend first gets 2^k - 1 added. For -7 / 4 the
        // two shifts leave 3 in rcx, the sum is -4 and sar by 2 gives -1. The remainder is then -7
        // - (-4) = -3. A dividend of zero or more gets a bias of 0.
        put(b, {0x48, 0x89, 0xC1});                   // mov rcx, rax
        put(b, {0x48, 0xC1, 0xF9, 0x3F});             // sar rcx, 63
        put(b, {0x48, 0xC1, 0xE9, u8(64 - k)});       // shr rcx, 64 - k
        put(b, {0x48, 0x01, 0xC1});                   // add rcx, rax
        put(b, {0x48, 0xC1, 0xF9, u8(k)});            // sar rcx, k
        if (is_div) {
            result = RCX;
        } else {
            put(b, {0x48, 0xC1, 0xE1, u8(k)});        // shl rcx, k
            put(b, {0x48, 0x29, 0xC8});               // sub rax, rcx
        }
    }
    if (k == 0 && !is_div) put(b, {0x31, 0xC0});      // xor eax, eax
    if (in->d != kTacNoReg) st(ctx, in->d, result);
    return true;
}

// Divides by multiplying with a precomputed reciprocal m and keeping the high half of the product,
// adjusted by s and add. All tests come before the first emitted byte, so on false the caller can
// still choose another form.
bool x_div_by_const(XFnCtx *ctx, const TacIns *in) {
    if (in->a.kind != TAC_REG || in->b.kind != TAC_REG) return false;
    u32 a = u32(in->a.value), bv = u32(in->b.value);
    if (!known(ctx, bv) || x_float_value(ctx, a) || x_float_value(ctx, bv) || !x_is_int(x_type(ctx, a))) return false;
    bool u = x_unsigned_op(ctx, in);
    u64 c = x_norm_const(x_const(ctx, bv), x_type(ctx, bv));
    u64 m;
    i32 s;
    u8 add;
    if (!tac_div_magic(c, u, &m, &s, &add)) return false;
    XBuf *b = ctx->code;
    // The dividend stays in rcx throughout: the multiply overwrites rax and rdx, and both the add
    // correction and the remainder need it afterwards.
    x_ld_ext(ctx, RCX, in->a, x_type(ctx, a));
    emit_mov_imm(b, RAX, m);
    if (u) put(b, {0x48, 0xF7, 0xE1});  // mul rcx
    else put(b, {0x48, 0xF7, 0xE9});    // imul rcx
    if (u) {
        // Computes ((n - hi) >> 1) + hi, with n in rcx and hi in rdx. This is half of n + hi
        // without the carry out of 64 bits that a direct addition could produce.
        if (add) put(b, {0x48, 0x89, 0xC8, 0x48, 0x29, 0xD0, 0x48, 0xD1, 0xE8, 0x48, 0x01, 0xD0});
        else put(b, {0x48, 0x89, 0xD0});  // mov rax, rdx
        if (s > 0) shift_imm(b, true, 5, RAX, u32(s));
    } else {
        if (add) put(b, {0x48, 0x01, 0xCA});  // add rdx, rcx
        if (s > 0) put(b, {0x48, 0xC1, 0xFA, u8(s)});  // sar rdx, s
        // Adding the sign bit turns rounding down into rounding toward zero: for -7 / 3 the
        // shifted product is -3, and adding 1 gives -2.
        put(b, {0x48, 0x89, 0xD0, 0x48, 0xC1, 0xE8, 0x3F, 0x48, 0x01, 0xD0});  // mov rax, rdx; shr rax, 63; add rax, rdx
    }
    u32 result = RAX;
    if (in->op == TAC_MOD) {
        // The remainder is n - q * c: for -7 and 3, q = -2 gives -7 + 6 = -1. rdx is free again,
        // as the quotient has moved to rax.
        emit_mov_imm(b, RDX, c);
        put(b, {0x48, 0x0F, 0xAF, 0xC2});  // imul rax, rdx
        put(b, {0x48, 0x29, 0xC1});        // sub rcx, rax
        result = RCX;
    }
    if (in->d != kTacNoReg) st(ctx, in->d, result);
    return true;
}

// Divides with the 32-bit idiv, handling a divisor of -1 on a separate path. x_div32_ok decides
// whether the operands qualify, and on false nothing has been emitted.
bool x_div32(XFnCtx *ctx, const TacIns *in) {
    if (!x_div32_ok(ctx, in)) return false;
    XBuf *b = ctx->code;
    bool is_div = in->op == TAC_DIV;
    u32 a = u32(in->a.value), bv = u32(in->b.value);
    auto load = [&](u32 r, u32 v) {
        // An i32 needs no extension because only eax and ecx are read by the division.
        if (normalized(ctx, v) || x_type(ctx, v) == RT_I32) ld(ctx, r, v);
        else x_ld_ext(ctx, r, tac_reg(v), x_type(ctx, v));
    };
    load(RAX, a);
    load(RCX, bv);
    u32 d = in->d;
    bool i32_dest = d != kTacNoReg && x_type(ctx, d) == RT_I32;
    // idiv traps on -2147483648 / -1, whose quotient does not fit in 32 bits, so a divisor of -1
    // is answered by a negation, or by a remainder of 0.
    put(b, {0x83, 0xF9, 0xFF});  // cmp ecx, -1
    u32 not_minus = emit_jump8(b, 0x75);
    if (is_div) {
        if (i32_dest) put(b, {0xF7, 0xD8});                  // neg eax
        else put(b, {0x48, 0x63, 0xC0, 0x48, 0xF7, 0xD8});   // movsxd rax, eax; neg rax
    } else {
        // edx is where idiv leaves its remainder, so both paths deliver the result in the same
        // register.
        put(b, {0x31, 0xD2});  // xor edx, edx
    }
    u32 done = emit_jump8(b, 0xEB);
    land8(b, not_minus);
    put(b, {0x99, 0xF7, 0xF9});  // cdq; idiv ecx
    u32 result = is_div ? RAX : RDX;
    // For an i32 both paths meet before the extension, since neg eax also clears the upper half.
    // Otherwise the -1 path must land after it: its 64-bit result is complete, and sign-extending
    // the low half would turn 2147483648 into -2147483648.
    if (i32_dest) {
        land8(b, done);
        if (!low32(ctx, d)) emit_normalize_int_reg(b, result, RT_I32);
    } else {
        emit_normalize_int_reg(b, result, RT_I32);
        land8(b, done);
    }
    if (d != kTacNoReg) st(ctx, d, result);
    return true;
}
