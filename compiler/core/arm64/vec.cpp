// vec and vec_get on the generic path: a vector value is the address of its 16 bytes. Operands
// are loaded into v16 (a) and v17 (b), the result is built in v16 and stored back at the
// destination's address; v18 and v19 hold intermediate results. Each operation means what the
// VM's lane rules say (tac/vec.cpp), including the lane kinds the Advanced SIMD forms lack.
#include "arm64/emit.h"
#include "arm64/encode.h"
#include "arm64/homes.h"
#include "tac/vec.h"

namespace {

struct Lanes {
    u32 h;     // lane width in bytes
    u32 size;  // log2 h
    u32 n;     // lanes in 16 bytes
    bool sign;
};

Lanes lanes_of(u32 kind) {
    u32 h = vesk_type_size(kind);
    if (h < 1 || h > 8) h = 1;
    if (h != 1 && h != 2 && h != 4 && h != 8) h = 1;
    u32 size = h == 8 ? 3 : h == 4 ? 2 : h == 2 ? 1 : 0;
    bool sign = kind == RT_I8 || kind == RT_I16 || kind == RT_I32 || kind == RT_I64;
    return Lanes{h, size, 16 / h, sign};
}

constexpr u32 kVd = 16;  // the result
constexpr u32 kVa = 16;  // operand a
constexpr u32 kVb = 17;  // operand b
constexpr u32 kT1 = 18;
constexpr u32 kT2 = 19;

void v(ABuf *b, u32 word) { emit32(b, word); }

// vs = the 16 bytes the operand addresses, through xr; zero when the operand is no register.
void vec_in(AFnCtx *ctx, const TacOperand &o, u32 vs, u32 r) {
    if (o.kind != TAC_REG) {
        v(ctx->code, a_movi0(vs));
        return;
    }
    ld(ctx, r, u32(o.value));
    v(ctx->code, a_ls_uimm(A_LDRQ, 16, vs, r, 0));
}

// The two 64-bit lanes of a and b through x0/x1 and x2/x3, combined by fn into x0 and x2, into
// the result.
template <typename Fn> void lanes64(ABuf *b, Fn fn) {
    v(b, a_umov(3, 0, kVa, 0));
    v(b, a_umov(3, 1, kVb, 0));
    v(b, a_umov(3, 2, kVa, 1));
    v(b, a_umov(3, 3, kVb, 1));
    fn(0, 1);
    fn(2, 3);
    v(b, a_ins(3, kVd, 0, 0));
    v(b, a_ins(3, kVd, 1, 2));
}

void shift(AFnCtx *ctx, const TacIns *in, const Lanes &l, bool right) {
    ABuf *b = ctx->code;
    u32 bits = 8 * l.h;
    if (in->b.kind != TAC_REG) {
        u64 k = in->b.kind == TAC_IMM ? u64(in->b.value) : 0;
        if (!right && k < bits) {
            v(b, k ? a_vshift_imm(AV_SHL, kVd, kVa, bits + u32(k)) : a_vmov(kVd, kVa));
        } else if (right && (k < bits || l.sign)) {
            u32 s = k < bits ? u32(k) : bits;
            v(b, s ? a_vshift_imm(l.sign ? AV_SSHR : AV_USHR, kVd, kVa, 2 * bits - s) : a_vmov(kVd, kVa));
        } else {
            v(b, a_movi0(kVd));
        }
        return;
    }
    ld(ctx, 1, u32(in->b.value));
    emit_mov_imm(b, 2, bits);
    v(b, a_addsub_reg(true, true, false, XZR, 1, 2));
    v(b, a_csel(1, 1, 2, A_LO));
    if (right) v(b, a_addsub_reg(true, false, false, 1, XZR, 1));
    v(b, a_dup(l.size, kT1, 1));
    v(b, a64_v3(right && l.sign ? AV_SSHL : AV_USHL, l.size, kVd, kVa, kT1));
}

// The AES round functions with a zero round key: AESE is ShiftRows and SubBytes, AESD their
// inverses; the key of the x86 form is added afterwards.
void aes(ABuf *b, u32 vop) {
    bool dec = vop == VOP_AES_DEC || vop == VOP_AES_DEC_LAST;
    v(b, a_movi0(kT1));
    v(b, a_vmov(kT2, kVa));
    v(b, a_aes(dec ? 1 : 0, kT2, kT1));
    if (vop == VOP_AES_ENC) v(b, a_aes(2, kT2, kT2));
    if (vop == VOP_AES_DEC) v(b, a_aes(3, kT2, kT2));
    v(b, a64_v3(AV_EOR, 0, kVd, kT2, kVb));
}

// The substituted words 1 and 3 of a, each plain and rotated right by 8, the round constant
// added to the rotated ones (what x86's AESKEYGENASSIST gives).
void aes_keygen(ABuf *b, const TacIns *in) {
    u64 rcon = in->b.kind == TAC_IMM ? u64(in->b.value) & 0xFF : 0;
    v(b, a_movi0(kT1));
    v(b, a_vmov(kT2, kVa));
    v(b, a_aes(0, kT2, kT1));
    // AESE shifted the rows: this byte selection undoes it for the words wanted.
    emit_mov_imm(b, 1, 0x040B0E01'0B0E0104ull);
    emit_mov_imm(b, 2, 0x0C030609'0306090Cull);
    v(b, a_fmov_to_fp(true, kT1, 1));
    v(b, a_ins(3, kT1, 1, 2));
    v(b, a_tbl(kT2, kT2, kT1));
    emit_mov_imm(b, 1, rcon << 32);
    v(b, a_dup(3, kT1, 1));
    v(b, a64_v3(AV_EOR, 0, kVd, kT2, kT1));
}

void mul_hi(ABuf *b, const Lanes &l) {
    u32 lo = l.sign ? AV_SMULL : AV_UMULL, hi = l.sign ? AV_SMULL2 : AV_UMULL2;
    switch (l.h) {
    case 1:
        // A product of two bytes shifted right by 16: its sign for signed lanes, else 0.
        if (!l.sign) {
            v(b, a_movi0(kVd));
            return;
        }
        v(b, a64_v3(lo, 0, kT1, kVa, kVb));
        v(b, a64_v3(hi, 0, kT2, kVa, kVb));
        v(b, a_vshift_imm(AV_SSHR, kT1, kT1, 32 - 15));
        v(b, a_vshift_imm(AV_SSHR, kT2, kT2, 32 - 15));
        v(b, a64_v2(AV_XTN, 0, kVd, kT1));
        v(b, a64_v2(AV_XTN2, 0, kVd, kT2));
        return;
    case 2:
        v(b, a64_v3(lo, 1, kT1, kVa, kVb));
        v(b, a64_v3(hi, 1, kT2, kVa, kVb));
        v(b, a64_v3(AV_UZP2, 1, kVd, kT1, kT2));
        return;
    case 4:
        // Bits 16 to 47 of every product.
        v(b, a64_v3(lo, 2, kT1, kVa, kVb));
        v(b, a64_v3(hi, 2, kT2, kVa, kVb));
        v(b, a_vshift_imm(AV_SHRN, kVd, kT1, 64 - 16));
        v(b, a_vshift_imm(AV_SHRN2, kVd, kT2, 64 - 16));
        return;
    default:
        lanes64(b, [&](u32 x, u32 y) {
            v(b, a_madd(false, false, x, x, y, XZR));
            v(b, a_shift_imm(2, false, x, x, 16));
        });
        return;
    }
}

void narrow(ABuf *b, u32 vop, const Lanes &l) {
    if (l.h == 1) {
        v(b, a_movi0(kVd));
        return;
    }
    u32 first = vop == VOP_NARROW_US ? AV_SQXTUN : l.sign ? AV_SQXTN : AV_UQXTN;
    u32 second = vop == VOP_NARROW_US ? AV_SQXTUN2 : l.sign ? AV_SQXTN2 : AV_UQXTN2;
    v(b, a64_v2(first, l.size - 1, kT2, kVa));
    v(b, a64_v2(second, l.size - 1, kT2, kVb));
    v(b, a_vmov(kVd, kT2));
}

void min_max(ABuf *b, bool min, const Lanes &l) {
    if (l.h < 8) {
        u32 op = min ? (l.sign ? AV_SMIN : AV_UMIN) : (l.sign ? AV_SMAX : AV_UMAX);
        v(b, a64_v3(op, l.size, kVd, kVa, kVb));
        return;
    }
    u32 less = l.sign ? A_LT : A_LO, not_less = l.sign ? A_GE : A_HS;
    lanes64(b, [&](u32 x, u32 y) {
        v(b, a_addsub_reg(true, true, false, XZR, x, y));
        v(b, a_csel(x, x, y, min ? less : not_less));
    });
}

void avg(ABuf *b, const Lanes &l) {
    if (l.h < 8) {
        v(b, a64_v3(AV_URHADD, l.size, kVd, kVa, kVb));
        return;
    }
    lanes64(b, [&](u32 x, u32 y) {
        v(b, a_logic_reg(1, false, false, 9, x, y));
        u32 one = 0;
        a64_bitmask(1, true, &one);
        v(b, a_logic_imm(0, false, 9, 9, one));
        v(b, a_shift_imm(1, false, x, x, 1));
        v(b, a_addsub_reg(false, false, false, x, x, y, 1, 1));
        v(b, a_addsub_reg(false, false, false, x, x, 9));
    });
}

void mul(ABuf *b, const Lanes &l) {
    if (l.h < 8) {
        v(b, a64_v3(AV_MUL, l.size, kVd, kVa, kVb));
        return;
    }
    lanes64(b, [&](u32 x, u32 y) { v(b, a_madd(false, false, x, x, y, XZR)); });
}

// The lane's address in x0 and its bounds check: a branch to `skip` for an index outside the
// lanes (the immediate form decides now: false when out of range).
bool lane_addr(AFnCtx *ctx, const TacOperand &index, const Lanes &l, u32 *skip) {
    ABuf *b = ctx->code;
    *skip = kTacNoIndex;
    if (index.kind != TAC_REG) {
        i64 i = index.kind == TAC_IMM ? index.value : 0;
        if (i < 0 || u64(i) >= l.n) return false;
        if (i) emit32(b, a_addsub_imm(false, false, false, 0, 0, u32(i) * l.h));
        return true;
    }
    ld(ctx, 2, u32(index.value));
    emit32(b, a_addsub_imm(true, true, false, XZR, 2, l.n));
    *skip = emit_bcond(b, A_HS);
    emit32(b, a_addsub_reg(false, false, false, 0, 0, 2, 0, l.size));
    return true;
}

void lane_set(AFnCtx *ctx, const TacIns *in, const Lanes &l) {
    ABuf *b = ctx->code;
    ld(ctx, 0, in->d);
    u32 skip;
    if (!lane_addr(ctx, in->a, l, &skip)) return;
    ld_op(ctx, 1, in->b);
    static const u32 stores[4] = {A_STRB, A_STRH, A_STRW, A_STRX};
    emit32(b, a_ls_uimm(stores[l.size], l.h, 1, 0, 0));
    if (skip != kTacNoIndex) a64_patch_branch(b, skip, b->len);
}

}  // namespace

void emit_vec(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 vop = in->x & 0xFF;
    Lanes l = lanes_of((in->x >> 8) & 0xFF);
    if (vop == VOP_SET) {
        lane_set(ctx, in, l);
        return;
    }
    if (vop == VOP_SPLAT) {
        ld_op(ctx, 1, in->a);
        v(b, a_dup(l.size, kVd, 1));
    } else {
        vec_in(ctx, in->a, kVa, 0);
        bool vector_b = vop != VOP_SHL && vop != VOP_SHR && vop != VOP_AES_KEYGEN;
        if (vector_b) vec_in(ctx, in->b, kVb, 1);
        else if (vop == VOP_AES_KEYGEN && in->b.kind == TAC_REG) vec_in(ctx, in->b, kVb, 1);
        switch (vop) {
        case VOP_ADD: v(b, a64_v3(AV_ADD, l.size, kVd, kVa, kVb)); break;
        case VOP_SUB: v(b, a64_v3(AV_SUB, l.size, kVd, kVa, kVb)); break;
        case VOP_MUL: mul(b, l); break;
        case VOP_AND: v(b, a64_v3(AV_AND, 0, kVd, kVa, kVb)); break;
        case VOP_OR: v(b, a64_v3(AV_ORR, 0, kVd, kVa, kVb)); break;
        case VOP_XOR: v(b, a64_v3(AV_EOR, 0, kVd, kVa, kVb)); break;
        case VOP_NOT: v(b, a64_v2(AV_NOT, 0, kVd, kVa)); break;
        case VOP_NEG: v(b, a64_v2(AV_NEG, l.size, kVd, kVa)); break;
        case VOP_SHL: shift(ctx, in, l, false); break;
        case VOP_SHR: shift(ctx, in, l, true); break;
        case VOP_EQ: v(b, a64_v3(AV_CMEQ, l.size, kVd, kVa, kVb)); break;
        case VOP_LT: v(b, a64_v3(l.sign ? AV_CMGT : AV_CMHI, l.size, kVd, kVb, kVa)); break;
        case VOP_GT: v(b, a64_v3(l.sign ? AV_CMGT : AV_CMHI, l.size, kVd, kVa, kVb)); break;
        case VOP_WIDEN_LO:
        case VOP_WIDEN_HI:
            if (l.h == 8) {
                v(b, a_movi0(kVd));
            } else {
                bool hi = vop == VOP_WIDEN_HI;
                u32 op = l.sign ? (hi ? AV_SSHLL2 : AV_SSHLL) : (hi ? AV_USHLL2 : AV_USHLL);
                v(b, a_vshift_imm(op, kVd, kVa, 8 * l.h));
            }
            break;
        case VOP_NARROW:
        case VOP_NARROW_US: narrow(b, vop, l); break;
        case VOP_MIN:
        case VOP_MAX: min_max(b, vop == VOP_MIN, l); break;
        case VOP_AES_ENC:
        case VOP_AES_ENC_LAST:
        case VOP_AES_DEC:
        case VOP_AES_DEC_LAST: aes(b, vop); break;
        case VOP_AES_IMC: v(b, a_aes(3, kVd, kVa)); break;
        case VOP_AES_KEYGEN: aes_keygen(b, in); break;
        case VOP_CLMUL_LO:
        case VOP_CLMUL_HI:
            v(b, a64_v3(vop == VOP_CLMUL_LO ? AV_PMULL : AV_PMULL2, 0, kT2, kVa, kVb));
            v(b, a_vmov(kVd, kT2));
            break;
        case VOP_AVG: avg(b, l); break;
        case VOP_ADD_SAT: v(b, a64_v3(l.sign ? AV_SQADD : AV_UQADD, l.size, kVd, kVa, kVb)); break;
        case VOP_SUB_SAT: v(b, a64_v3(l.sign ? AV_SQSUB : AV_UQSUB, l.size, kVd, kVa, kVb)); break;
        case VOP_MUL_HI: mul_hi(b, l); break;
        case VOP_MADD:
            // Sums of adjacent products of 16-bit lanes into 32-bit lanes, whatever the kind.
            v(b, a64_v3(AV_SMULL, 1, kT1, kVa, kVb));
            v(b, a64_v3(AV_SMULL2, 1, kT2, kVa, kVb));
            v(b, a64_v3(AV_ADDP, 2, kVd, kT1, kT2));
            break;
        case VOP_ZIP_LO: v(b, a64_v3(AV_ZIP1, l.size, kVd, kVa, kVb)); break;
        case VOP_ZIP_HI: v(b, a64_v3(AV_ZIP2, l.size, kVd, kVa, kVb)); break;
        case VOP_EVEN: v(b, a64_v3(AV_UZP1, l.size, kVd, kVa, kVb)); break;
        case VOP_ODD: v(b, a64_v3(AV_UZP2, l.size, kVd, kVa, kVb)); break;
        default: break;  // copy, and what has no result vector: the operand as it is
        }
    }
    ld(ctx, 0, in->d);
    v(b, a_ls_uimm(A_STRQ, 16, kVd, 0, 0));
}

void emit_vec_get(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 vop = in->x & 0xFF;
    Lanes l = lanes_of((in->x >> 8) & 0xFF);
    if (vop == VOP_GET) {
        ld_op(ctx, 0, in->a);
        u32 skip;
        if (!lane_addr(ctx, in->b, l, &skip)) {
            v(b, a_mov(0, XZR));
        } else {
            static const u32 zero_ext[4] = {A_LDRB, A_LDRH, A_LDRW, A_LDRX};
            static const u32 sign_ext[4] = {A_LDRSB, A_LDRSH, A_LDRSW, A_LDRX};
            v(b, a_ls_uimm(l.sign ? sign_ext[l.size] : zero_ext[l.size], l.h, 0, 0, 0));
            if (skip != kTacNoIndex) {
                u32 done = emit_b(b);
                a64_patch_branch(b, skip, b->len);
                v(b, a_mov(0, XZR));
                a64_patch_branch(b, done, b->len);
            }
        }
        if (in->d != kTacNoReg) st(ctx, in->d, 0);
        return;
    }
    vec_in(ctx, in->a, kVa, 0);
    switch (vop) {
    case VOP_MIN_LANES:
    case VOP_MAX_LANES: {
        bool min = vop == VOP_MIN_LANES;
        if (l.h == 8) {
            v(b, a_umov(3, 0, kVa, 0));
            v(b, a_umov(3, 1, kVa, 1));
            v(b, a_addsub_reg(true, true, false, XZR, 0, 1));
            u32 take_second = min ? (l.sign ? A_GT : A_HI) : (l.sign ? A_LT : A_LO);
            v(b, a_csel(0, 1, 0, take_second));
            break;
        }
        u32 op = min ? (l.sign ? AV_SMINV : AV_UMINV) : (l.sign ? AV_SMAXV : AV_UMAXV);
        v(b, a64_v2(op, l.size, kT1, kVa));
        v(b, l.sign ? a_smov(l.size, 0, kT1, 0) : a_umov(l.size, 0, kT1, 0));
        break;
    }
    case VOP_ANY:
        v(b, a64_v2(AV_UMAXV, 0, kT1, kVa));
        v(b, a_umov(0, 0, kT1, 0));
        v(b, a_addsub_reg(true, true, false, XZR, 0, XZR));
        v(b, a_cset(0, A_NE));
        break;
    default:  // all, and any other code
        v(b, a64_v2(AV_CMEQ0, l.size, kT1, kVa));
        v(b, a64_v2(AV_UMAXV, 0, kT1, kT1));
        v(b, a_umov(0, 0, kT1, 0));
        v(b, a_addsub_reg(true, true, false, XZR, 0, XZR));
        v(b, a_cset(0, A_EQ));
        break;
    }
    if (in->d != kTacNoReg) st(ctx, in->d, 0);
}
