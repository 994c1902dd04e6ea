// The vector instructions on SSE2 (AES-NI for the AES rounds, PCLMULQDQ for the carry-less
// multiplications). A vector lives in the xmm register the plan gave it (xmm6 to xmm15), else
// in its 16-byte frame slot, else at the address its value holds. Operand a is copied into
// xmm4, operand b into xmm5, the result is built in xmm4 and then written to the destination's
// home, so a destination that shares an operand's register never overwrites it early; xmm0 to
// xmm3 are scratch, and rax, rcx and rdx carry scalars and addresses.
#include <initializer_list>

#include "check/type_kinds.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/homes.h"

namespace {

constexpr u32 A = 4, B = 5;  // operand registers; A is also the result's

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// 66 0F op ModRM(11, reg, rm), registers below 8.
void p(XBuf *b, u8 op, u32 reg, u32 rm) { put(b, {0x66, 0x0F, op, u8(0xC0 | (reg << 3) | rm)}); }
// 66 0F 38 op and 66 0F 3A op ib.
void p38(XBuf *b, u8 op, u32 reg, u32 rm) { put(b, {0x66, 0x0F, 0x38, op, u8(0xC0 | (reg << 3) | rm)}); }
void p3a(XBuf *b, u8 op, u32 reg, u32 rm, u8 imm) { put(b, {0x66, 0x0F, 0x3A, op, u8(0xC0 | (reg << 3) | rm), imm}); }
void movdqa(XBuf *b, u32 dst, u32 src) {
    if (dst != src) p(b, 0x6F, dst, src);
}
void pshufd(XBuf *b, u32 dst, u32 src, u8 imm) {
    p(b, 0x70, dst, src);
    emit8(b, imm);
}
// The shifts by an immediate: opcode 71 (words), 72 (double words) or 73 (quad words, and the
// byte shifts of the whole register), ext 2 right, 4 arithmetic right, 6 left, 3 bytes right.
void pshift(XBuf *b, u8 op, u32 ext, u32 x, u8 imm) { put(b, {0x66, 0x0F, op, u8(0xC0 | (ext << 3) | x), imm}); }
void movq_x_r(XBuf *b, u32 x, u32 r) { put(b, {0x66, 0x48, 0x0F, 0x6E, u8(0xC0 | (x << 3) | r)}); }
void movq_r_x(XBuf *b, u32 r, u32 x) { put(b, {0x66, 0x48, 0x0F, 0x7E, u8(0xC0 | (x << 3) | r)}); }
void movd_r_x(XBuf *b, u32 r, u32 x) { put(b, {0x66, 0x0F, 0x7E, u8(0xC0 | (x << 3) | r)}); }

// The lane's sign bit in every lane of xmm3 (lanes of 1, 2 or 4 bytes).
void sign_bits(XBuf *b, u32 size) {
    p(b, 0x76, 3, 3);  // pcmpeqd xmm3, xmm3
    if (size == 4) {
        pshift(b, 0x72, 6, 3, 31);
    } else {
        pshift(b, 0x71, 6, 3, size == 1 ? 7 : 15);
        if (size == 1) p(b, 0x63, 3, 3);  // packsswb
    }
}

struct Lane {
    u32 size;   // 1, 2, 4 or 8
    u32 count;  // 16 / size
    bool sign;
};

Lane lane_of(u32 kind) {
    Lane l{8, 2, false};
    switch (kind) {
    case RT_I8: case RT_U8: l.size = 1; break;
    case RT_I16: case RT_U16: l.size = 2; break;
    case RT_I32: case RT_U32: l.size = 4; break;
    default: break;
    }
    l.count = 16 / l.size;
    l.sign = kind >= RT_I8 && kind <= RT_I64;
    return l;
}

// The opcode of a lane size from a table of four (bytes, words, double words, quad words).
u8 by_size(const u8 ops[4], u32 size) { return ops[size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3]; }

// Lane-wise minimum or maximum of a and b into dst (lanes of 1, 2 and 4 bytes); a and b are
// not changed before dst is written.
void minmax(XBuf *b, bool max, const Lane &l, u32 dst, u32 x, u32 y) {
    bool native = (l.size == 1 && !l.sign) || (l.size == 2 && l.sign);
    if (native || l.size <= 2) {
        u8 op = l.size == 1 ? (max ? 0xDE : 0xDA) : (max ? 0xEE : 0xEA);  // pmaxub/pminub, pmaxsw/pminsw
        movdqa(b, 0, x);
        if (native) {
            p(b, op, 0, y);
        } else {
            // Biased by the sign bit, the other signedness has the native form.
            sign_bits(b, l.size);
            movdqa(b, 1, y);
            p(b, 0xEF, 0, 3);
            p(b, 0xEF, 1, 3);
            p(b, op, 0, 1);
            p(b, 0xEF, 0, 3);
        }
        movdqa(b, dst, 0);
        return;
    }
    movdqa(b, 0, x);
    movdqa(b, 1, y);
    if (!l.sign) {
        sign_bits(b, 4);
        p(b, 0xEF, 0, 3);
        p(b, 0xEF, 1, 3);
    }
    p(b, 0x66, 0, 1);  // pcmpgtd: a > b
    movdqa(b, 2, x);
    p(b, 0xEF, 2, y);
    p(b, 0xDB, 2, 0);  // pand
    movdqa(b, 0, max ? y : x);
    p(b, 0xEF, 0, 2);
    movdqa(b, dst, 0);
}

// The lane-wise compare of 64-bit lanes into A (lt, or gt with the operands exchanged).
void cmp64(XBuf *b, bool lt, bool sign) {
    u8 cc = lt ? (sign ? CC_L : CC_B) : (sign ? CC_G : CC_A);
    for (u32 k = 0; k < 2; k++) {
        u32 x = A, y = B;
        if (k) {
            pshufd(b, 1, A, 0xEE);
            pshufd(b, 2, B, 0xEE);
            x = 1;
            y = 2;
        }
        movq_r_x(b, RAX, x);
        movq_r_x(b, RCX, y);
        put(b, {0x48, 0x39, 0xC8});  // cmp rax, rcx
        emit_setcc(b, cc);
        emit_movzx_rax_al(b);
        put(b, {0x48, 0xF7, 0xD8});  // neg rax
        movq_x_r(b, k ? 3 : 0, RAX);
    }
    p(b, 0x6C, 0, 3);  // punpcklqdq
    movdqa(b, A, 0);
}

// The memory of vector value v when it has no xmm register: its 16-byte slot, or the 16 bytes
// at the address it holds (its general register, else loaded into via).
XMem vec_mem(XFnCtx *ctx, u32 v, u32 via) {
    if (ctx->vslot_of && v < ctx->fn->regs && ctx->vslot_of[v] != 255)
        return XMem{RBP, -1, 1, ctx->vslot_base - 16 * i32(ctx->vslot_of[v])};
    u8 g = x_src_greg(ctx, v);
    if (g == 255) {
        ld(ctx, via, v);
        g = u8(via);
    }
    return XMem{g, -1, 1, 0};
}

// The vector of operand v into xmm x (via carries its address when it has one).
void load_vec(XFnCtx *ctx, u32 x, const TacOperand &v, u32 via) {
    XBuf *b = ctx->code;
    if (v.kind != TAC_REG) {
        p(b, 0xEF, x, x);  // no vector: zeros
        return;
    }
    x_vec_load(ctx, x, u32(v.value), via);
}

// The lane address of a vector for get and set: a vector in an xmm register goes to the frame's
// vector scratch first (after what the caller loaded into rax, rcx and rdx).
XMem lane_base(XFnCtx *ctx, u32 v, u32 via) {
    if (u8 h = x_vreg(ctx, v); h != 255) {
        sse_rm(ctx->code, 0x7F, h, XMem{RBP, -1, 1, ctx->vec_scratch});
        return XMem{RBP, -1, 1, ctx->vec_scratch};
    }
    return vec_mem(ctx, v, via);
}

// The low lane-size bytes of rax extended as the lane's kind.
void extend_lane(XBuf *b, const Lane &l) {
    if (l.size == 1) put(b, l.sign ? std::initializer_list<u8>{0x48, 0x0F, 0xBE, 0xC0} : std::initializer_list<u8>{0x0F, 0xB6, 0xC0});
    else if (l.size == 2) put(b, l.sign ? std::initializer_list<u8>{0x48, 0x0F, 0xBF, 0xC0} : std::initializer_list<u8>{0x0F, 0xB7, 0xC0});
    else if (l.size == 4) put(b, l.sign ? std::initializer_list<u8>{0x48, 0x63, 0xC0} : std::initializer_list<u8>{0x89, 0xC0});
}

// cmp rcx, count; the offset after a jae rel8 that skips what follows when the index is out of
// range (an unsigned compare: a negative index is out of range too).
u32 index_check(XBuf *b, u32 count) {
    put(b, {0x48, 0x83, 0xF9, u8(count)});
    return emit_jump8(b, 0x73);
}

void vec_get(XFnCtx *ctx, const TacIns *in, const Lane &l, u32 op) {
    XBuf *b = ctx->code;
    if (op == VOP_GET) {
        // The VM's answer for an index outside the vector is 0.
        if (in->a.kind != TAC_REG) {
            emit_mov_imm(b, RAX, 0);
        } else if (in->b.kind != TAC_REG) {
            i64 k = in->b.kind == TAC_IMM ? in->b.value : 0;
            if (k < 0 || u64(k) >= l.count) {
                emit_mov_imm(b, RAX, 0);
            } else {
                XMem m = lane_base(ctx, u32(in->a.value), RAX);
                m.disp += i32(k * l.size);
                x_emit_load(b, RAX, m, l.size, l.sign);
            }
        } else {
            ld_op(ctx, RCX, in->b);
            XMem m = lane_base(ctx, u32(in->a.value), RAX);
            u32 skip = index_check(b, l.count);
            m.index = RCX;
            m.scale = u8(l.size);
            x_emit_load(b, RAX, m, l.size, l.sign);
            u32 done = emit_jump8(b, 0xEB);
            land8(b, skip);
            emit_mov_imm(b, RAX, 0);
            land8(b, done);
        }
        if (in->d != kTacNoReg) st(ctx, in->d, RAX);
        return;
    }
    load_vec(ctx, A, in->a, RAX);
    switch (op) {
    case VOP_ANY:
        p(b, 0xEF, 1, 1);
        movdqa(b, 0, A);
        p(b, 0x74, 0, 1);                          // pcmpeqb
        put(b, {0x66, 0x0F, 0xD7, 0xC0});          // pmovmskb eax, xmm0
        put(b, {0x3D, 0xFF, 0xFF, 0x00, 0x00});    // cmp eax, 0FFFFh
        emit_setcc(b, CC_NE);
        emit_movzx_rax_al(b);
        break;
    case VOP_MIN_LANES:
    case VOP_MAX_LANES:
        movdqa(b, B, A);
        for (u32 s = 8; s >= l.size && s >= 1; s /= 2) {
            movdqa(b, A, B);
            pshift(b, 0x73, 3, A, u8(s));  // psrldq
            minmax(b, op == VOP_MAX_LANES, l, B, B, A);
            if (s == 1) break;
        }
        if (l.size == 8) movq_r_x(b, RAX, B);
        else movd_r_x(b, RAX, B);
        extend_lane(b, l);
        break;
    default: {  // all
        static const u8 eq[4] = {0x74, 0x75, 0x76, 0x76};
        p(b, 0xEF, 1, 1);
        movdqa(b, 0, A);
        p(b, by_size(eq, l.size), 0, 1);
        if (l.size == 8) {
            pshufd(b, 1, 0, 0xB1);
            p(b, 0xDB, 0, 1);
        }
        put(b, {0x66, 0x0F, 0xD7, 0xC0});  // pmovmskb eax, xmm0
        put(b, {0x85, 0xC0});              // test eax, eax
        emit_setcc(b, CC_E);
        emit_movzx_rax_al(b);
        break;
    }
    }
    if (in->d != kTacNoReg) st(ctx, in->d, RAX);
}

// set: lane a of the destination's vector becomes the scalar b; an index outside the vector
// leaves it unchanged, as in the VM.
void vec_set(XFnCtx *ctx, const TacIns *in, const Lane &l) {
    XBuf *b = ctx->code;
    if (in->d == kTacNoReg) return;
    u8 h = x_vreg(ctx, in->d);
    if (in->a.kind != TAC_REG) {
        i64 k = in->a.kind == TAC_IMM ? in->a.value : 0;
        if (k < 0 || u64(k) >= l.count) return;
        ld_op(ctx, RAX, in->b);
        XMem m = lane_base(ctx, in->d, RDX);
        m.disp += i32(k * l.size);
        x_emit_store(b, m, RAX, l.size);
    } else {
        ld_op(ctx, RAX, in->b);
        ld_op(ctx, RCX, in->a);
        XMem m = lane_base(ctx, in->d, RDX);
        u32 skip = index_check(b, l.count);
        m.index = RCX;
        m.scale = u8(l.size);
        x_emit_store(b, m, RAX, l.size);
        land8(b, skip);
    }
    // A vector held in a register takes the changed bytes back from the scratch.
    if (h != 255) sse_rm(b, 0x6F, h, XMem{RBP, -1, 1, ctx->vec_scratch});
}

// The shifts: a constant count settles at compile time, a count in a value goes through xmm2.
void vec_shift(XFnCtx *ctx, const TacIns *in, const Lane &l, bool left) {
    XBuf *b = ctx->code;
    static const u8 imm_op[4] = {0, 0x71, 0x72, 0x73};
    static const u8 sll[4] = {0, 0xF1, 0xF2, 0xF3}, srl[4] = {0, 0xD1, 0xD2, 0xD3}, sra[4] = {0, 0xE1, 0xE2, 0xE2};
    bool arith = !left && l.sign;
    u32 bits = 8 * l.size;
    if (in->b.kind != TAC_REG) {
        u64 c = in->b.kind == TAC_IMM ? u64(in->b.value) : 0;
        if (c >= bits && !arith) {
            p(b, 0xEF, A, A);
            return;
        }
        if (c >= bits) c = bits - 1;
        pshift(b, by_size(imm_op, l.size), left ? 6 : arith ? 4 : 2, A, u8(c));
        return;
    }
    ld_op(ctx, RCX, in->b);
    movq_x_r(b, 2, RCX);
    p(b, by_size(left ? sll : arith ? sra : srl, l.size), A, 2);
}

void vec_narrow(XBuf *b, const Lane &l, bool to_unsigned_from_signed) {
    if (to_unsigned_from_signed) {  // narrow_us
        if (l.size == 2) {
            p(b, 0x67, A, B);  // packuswb
            return;
        }
        p(b, 0x76, 3, 3);
        pshift(b, 0x72, 6, 3, 31);
        pshift(b, 0x72, 2, 3, 16);  // 00008000h
        for (u32 k = 0; k < 2; k++) {
            u32 src = k ? B : A, tmp = k ? 1 : 0;
            movdqa(b, tmp, src);
            movdqa(b, 2, src);
            pshift(b, 0x72, 4, 2, 31);
            p(b, 0xDF, 2, tmp);  // pandn: the negative lanes become 0
            p(b, 0xFA, 2, 3);    // psubd
            if (!k) movdqa(b, 0, 2);
        }
        p(b, 0x6B, 0, 2);  // packssdw
        p(b, 0x76, 3, 3);
        pshift(b, 0x71, 6, 3, 15);
        p(b, 0xEF, 0, 3);
        movdqa(b, A, 0);
        return;
    }
    if (l.sign) {
        p(b, l.size == 2 ? 0x63 : 0x6B, A, B);  // packsswb / packssdw
        return;
    }
    if (l.size == 2) {
        // min(x, 255) as x - max(x - 255, 0), then an unsigned pack.
        p(b, 0x76, 3, 3);
        pshift(b, 0x71, 2, 3, 8);
        for (u32 k = 0; k < 2; k++) {
            u32 src = k ? B : A, out = k ? 2 : 1;
            movdqa(b, 0, src);
            p(b, 0xD9, 0, 3);  // psubusw
            movdqa(b, out, src);
            p(b, 0xF9, out, 0);  // psubw
        }
        p(b, 0x67, 1, 2);
        movdqa(b, A, 1);
        return;
    }
    // Unsigned double words above 65535 become all ones; the rest keep their low half.
    sign_bits(b, 4);
    p(b, 0x76, 1, 1);
    pshift(b, 0x72, 2, 1, 16);
    p(b, 0xEB, 1, 3);  // 8000FFFFh
    for (u32 k = 0; k < 2; k++) {
        u32 src = k ? B : A, r = k ? 2 : 0;
        movdqa(b, r, src);
        p(b, 0xEF, r, 3);
        p(b, 0x66, r, 1);  // pcmpgtd
        p(b, 0xEB, r, src);
        pshift(b, 0x72, 6, r, 16);
        pshift(b, 0x72, 4, r, 16);
    }
    p(b, 0x6B, 0, 2);
    movdqa(b, A, 0);
}

void vec_widen(XBuf *b, const Lane &l, bool hi) {
    u8 unpack = u8((hi ? 0x68 : 0x60) + (l.size == 1 ? 0 : l.size == 2 ? 1 : 2));
    if (!l.sign) {
        p(b, 0xEF, 2, 2);
        p(b, unpack, A, 2);
    } else if (l.size <= 2) {
        p(b, unpack, A, A);
        pshift(b, l.size == 1 ? 0x71 : 0x72, 4, A, l.size == 1 ? 8 : 16);
    } else {
        movdqa(b, 2, A);
        pshift(b, 0x72, 4, 2, 31);
        p(b, unpack, A, 2);
    }
}

void vec_even_odd(XBuf *b, const Lane &l, bool odd) {
    movdqa(b, 0, A);
    movdqa(b, 1, B);
    if (l.size == 8) {
        p(b, odd ? 0x6D : 0x6C, 0, 1);
    } else if (l.size == 4) {
        pshufd(b, 0, 0, odd ? 0x0D : 0x08);
        pshufd(b, 1, 1, odd ? 0x0D : 0x08);
        p(b, 0x6C, 0, 1);
    } else if (l.size == 2) {
        for (u32 x = 0; x < 2; x++) {
            if (!odd) pshift(b, 0x72, 6, x, 16);
            pshift(b, 0x72, 4, x, 16);
        }
        p(b, 0x6B, 0, 1);
    } else {
        if (odd) {
            pshift(b, 0x71, 2, 0, 8);
            pshift(b, 0x71, 2, 1, 8);
        } else {
            p(b, 0x76, 2, 2);
            pshift(b, 0x71, 2, 2, 8);
            p(b, 0xDB, 0, 2);
            p(b, 0xDB, 1, 2);
        }
        p(b, 0x67, 0, 1);
    }
    movdqa(b, A, 0);
}

void vec_splat(XFnCtx *ctx, const TacIns *in, const Lane &l) {
    XBuf *b = ctx->code;
    ld_op(ctx, RCX, in->a);
    if (l.size == 8) {
        movq_x_r(b, 0, RCX);
        p(b, 0x6C, 0, 0);
        movdqa(b, A, 0);
        return;
    }
    put(b, {0x66, 0x0F, 0x6E, 0xC1});  // movd xmm0, ecx
    if (l.size == 1) p(b, 0x60, 0, 0);
    if (l.size <= 2) p(b, 0x61, 0, 0);
    pshufd(b, A, 0, 0);
}

void vec_mul(XFnCtx *ctx, const Lane &l) {
    XBuf *b = ctx->code;
    if (l.size == 2) {
        p(b, 0xD5, A, B);  // pmullw
        return;
    }
    // Double words: the even and the odd products of pmuludq, their low halves interleaved.
    movdqa(b, 2, A);
    p(b, 0xF4, A, B);
    pshift(b, 0x73, 2, 2, 32);
    movdqa(b, 3, B);
    pshift(b, 0x73, 2, 3, 32);
    p(b, 0xF4, 2, 3);
    pshufd(b, A, A, 8);
    pshufd(b, 2, 2, 8);
    p(b, 0x62, A, 2);
}

}  // namespace

void sse_rm(XBuf *b, u8 opcode, u32 xmm, const XMem &m) {
    static const u8 ops[2][2] = {{0x0F, 0x6F}, {0x0F, 0x7F}};
    emit8(b, 0xF3);
    xm(b, false, false, false, ops[opcode == 0x7F], 2, xmm, m);
}

void emit_vec_mem_at(XFnCtx *ctx, const TacIns *in, const XMem *a_mem) {
    XBuf *b = ctx->code;
    u32 op = in->x & 0xFF;
    Lane l = lane_of((in->x >> 8) & 0xFF);
    if (in->op == TAC_VEC_GET) {
        vec_get(ctx, in, l, op);
        return;
    }
    if (op == VOP_SET) {
        vec_set(ctx, in, l);
        return;
    }
    if (op == VOP_SPLAT) {
        vec_splat(ctx, in, l);
    } else {
        if (a_mem) sse_rm(b, 0x6F, A, *a_mem);
        else load_vec(ctx, A, in->a, RAX);
        bool scalar_b = op == VOP_SHL || op == VOP_SHR || op == VOP_AES_KEYGEN;
        if (!scalar_b && op != VOP_COPY && op != VOP_NOT && op != VOP_NEG && op != VOP_WIDEN_LO && op != VOP_WIDEN_HI &&
            op != VOP_AES_IMC)
            load_vec(ctx, B, in->b, RCX);
        static const u8 add[4] = {0xFC, 0xFD, 0xFE, 0xD4}, sub[4] = {0xF8, 0xF9, 0xFA, 0xFB};
        static const u8 eq[4] = {0x74, 0x75, 0x76, 0x76}, gt[4] = {0x64, 0x65, 0x66, 0x66};
        static const u8 zip_lo[4] = {0x60, 0x61, 0x62, 0x6C}, zip_hi[4] = {0x68, 0x69, 0x6A, 0x6D};
        switch (op) {
        case VOP_COPY: break;
        case VOP_ADD: p(b, by_size(add, l.size), A, B); break;
        case VOP_SUB: p(b, by_size(sub, l.size), A, B); break;
        case VOP_MUL: vec_mul(ctx, l); break;
        case VOP_AND: p(b, 0xDB, A, B); break;
        case VOP_OR: p(b, 0xEB, A, B); break;
        case VOP_XOR: p(b, 0xEF, A, B); break;
        case VOP_NOT:
            p(b, 0x76, 2, 2);
            p(b, 0xEF, A, 2);
            break;
        case VOP_NEG:
            p(b, 0xEF, 2, 2);
            p(b, by_size(sub, l.size), 2, A);
            movdqa(b, A, 2);
            break;
        case VOP_SHL:
        case VOP_SHR: vec_shift(ctx, in, l, op == VOP_SHL); break;
        case VOP_EQ:
            p(b, by_size(eq, l.size), A, B);
            if (l.size == 8) {
                pshufd(b, 2, A, 0xB1);
                p(b, 0xDB, A, 2);
            }
            break;
        case VOP_LT:
        case VOP_GT: {
            bool lt = op == VOP_LT;
            if (l.size == 8) {
                cmp64(b, lt, l.sign);
                break;
            }
            // lt: b > a; gt: a > b; unsigned lanes compared biased by their sign bit.
            u32 big = lt ? B : A, small = lt ? A : B;
            if (l.sign) {
                movdqa(b, 2, big);
                p(b, by_size(gt, l.size), 2, small);
            } else {
                sign_bits(b, l.size);
                movdqa(b, 2, big);
                p(b, 0xEF, 2, 3);
                p(b, 0xEF, 3, small);
                p(b, by_size(gt, l.size), 2, 3);
            }
            movdqa(b, A, 2);
            break;
        }
        case VOP_WIDEN_LO:
        case VOP_WIDEN_HI: vec_widen(b, l, op == VOP_WIDEN_HI); break;
        case VOP_NARROW: vec_narrow(b, l, false); break;
        case VOP_NARROW_US: vec_narrow(b, l, true); break;
        case VOP_MIN:
        case VOP_MAX: minmax(b, op == VOP_MAX, l, A, A, B); break;
        case VOP_AES_ENC: case VOP_AES_ENC_LAST: case VOP_AES_DEC: case VOP_AES_DEC_LAST:
            p38(b, u8(0xDC + (op - VOP_AES_ENC)), A, B);
            break;
        case VOP_AES_IMC: p38(b, 0xDB, A, A); break;
        case VOP_AES_KEYGEN: p3a(b, 0xDF, A, A, in->b.kind == TAC_IMM ? u8(in->b.value) : 0); break;
        case VOP_CLMUL_LO:
        case VOP_CLMUL_HI: p3a(b, 0x44, A, B, op == VOP_CLMUL_LO ? 0x00 : 0x11); break;
        case VOP_AVG: p(b, l.size == 1 ? 0xE0 : 0xE3, A, B); break;
        case VOP_ADD_SAT: p(b, u8((l.sign ? 0xEC : 0xDC) + (l.size == 2)), A, B); break;
        case VOP_SUB_SAT: p(b, u8((l.sign ? 0xE8 : 0xD8) + (l.size == 2)), A, B); break;
        case VOP_MUL_HI: p(b, l.sign ? 0xE5 : 0xE4, A, B); break;
        case VOP_MADD: p(b, 0xF5, A, B); break;
        case VOP_ZIP_LO: p(b, by_size(zip_lo, l.size), A, B); break;
        case VOP_ZIP_HI: p(b, by_size(zip_hi, l.size), A, B); break;
        case VOP_EVEN:
        case VOP_ODD: vec_even_odd(b, l, op == VOP_ODD); break;
        default: break;  // an operation above 43 copies a, as in the VM
        }
    }
    if (in->d != kTacNoReg) x_vec_store(ctx, in->d, A);
}

u8 x_vreg(const XFnCtx *ctx, u32 v) { return ctx->vreg_of && v < ctx->fn->regs ? ctx->vreg_of[v] : 255; }

void x_vec_load(XFnCtx *ctx, u32 x, u32 v, u32 via) {
    XBuf *b = ctx->code;
    if (u8 h = x_vreg(ctx, v); h != 255) {
        if (h != x) emit_sse_rr(b, 0x66, 0x6F, x, h, false);  // movdqa
        return;
    }
    sse_rm(b, 0x6F, x, vec_mem(ctx, v, via));
}

void x_vec_store(XFnCtx *ctx, u32 v, u32 x) {
    XBuf *b = ctx->code;
    if (u8 h = x_vreg(ctx, v); h != 255) {
        if (h != x) emit_sse_rr(b, 0x66, 0x6F, h, x, false);
        return;
    }
    sse_rm(b, 0x7F, x, vec_mem(ctx, v, RDX));
}

bool emit_vec_alloca(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    if (in->d == kTacNoReg) return false;
    u8 h = x_vreg(ctx, in->d);
    bool slot = ctx->vslot_of && in->d < ctx->fn->regs && ctx->vslot_of[in->d] != 255;
    if (h == 255 && !slot) return false;
    if (ctx->skip_zero_fill) return true;  // its first use writes all 16 bytes
    if (h != 255) {
        emit_sse_rr(b, 0x66, 0xEF, h, h, false);  // pxor
    } else {
        p(b, 0xEF, A, A);
        x_vec_store(ctx, in->d, A);
    }
    return true;
}
