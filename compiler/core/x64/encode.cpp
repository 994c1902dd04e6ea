/*
 * Every append reaches the buffer through xbuf_reserve, and its failure mark is sticky: after one
 * failure the emitters write nothing more, so callers can emit freely and test the mark at the
 * end. Places in the code are kept as offsets, because growth may move the bytes. A forward jump
 * is written with a zero distance, and the offset it returns goes to land8 or land32 once the code
 * has reached the target. The general forms work out REX, ModRM and SIB from register numbers,
 * while the fixed forms are plain byte sequences. Fixups gather in a list of the function context
 * and report failure through the same mark.
 */
#include "x64/encode.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr u32 kFirstCap = 4096;
constexpr u32 kFirstFixups = 256;

// The processor sign-extends an 8-bit displacement, hence the signed range: 127 fits, 128 needs
// the 32-bit form.
bool fits8(i64 v) { return v >= -128 && v <= 127; }

void put(XBuf *b, std::initializer_list<u8> bytes) {
    // Room for the whole sequence is taken first, so a failure never leaves half of it in the
    // buffer.
    if (!xbuf_reserve(b, u32(bytes.size()))) return;
    for (u8 v : bytes) b->bytes[b->len++] = v;
}

// REX.W with R and B for the ModRM reg and rm fields, then the opcode and ModRM(11, reg, rm).
void rr64(XBuf *b, u8 op, u32 reg, u32 rm) {
    emit_rex_w(b, reg, rm);
    emit8(b, op);
    emit_modrm(b, 3, reg, rm);
}

}  // namespace

bool xbuf_reserve(XBuf *b, u32 n) {
    if (b->failed) return false;
    // The sum is taken in 64 bits, so a length near 4 GiB cannot wrap and pass the test.
    if (u64(b->len) + n <= b->cap) return true;
    // With cap 4096, len 4090 and n 10, the need is 4100 and the capacity becomes 8192.
    u64 cap = b->cap ? b->cap : kFirstCap;
    while (cap < u64(b->len) + n) cap *= 2;
    // Doubling can reach 2^32, which the 32-bit cap cannot hold; the capacity then stops at 2^32 -
    // 1 if the need still fits in that.
    if (cap > 0xFFFFFFFFull) {
        if (u64(b->len) + n > 0xFFFFFFFFull) {
            b->failed = 1;
            return false;
        }
        cap = 0xFFFFFFFFull;
    }
    void *grown = std::realloc(b->bytes, cap);
    // A failed realloc leaves the old block alive and still owned by the buffer, so xbuf_free
    // releases it as usual.
    if (!grown) {
        b->failed = 1;
        return false;
    }
    b->bytes = static_cast<u8 *>(grown);
    b->cap = u32(cap);
    return true;
}

void xbuf_free(XBuf *b) {
    std::free(b->bytes);
    *b = XBuf{};
}

void emit8(XBuf *b, u8 v) {
    if (xbuf_reserve(b, 1)) b->bytes[b->len++] = v;
}

void emit32(XBuf *b, u32 v) {
    if (!xbuf_reserve(b, 4)) return;
    // Shifting out the low byte first gives little-endian order whatever the host's own order.
    for (u32 i = 0; i < 4; i++) b->bytes[b->len++] = u8(v >> (8 * i));
}

void emit64(XBuf *b, u64 v) {
    if (!xbuf_reserve(b, 8)) return;
    for (u32 i = 0; i < 8; i++) b->bytes[b->len++] = u8(v >> (8 * i));
}

void emit_bytes(XBuf *b, const u8 *bytes, u32 n) {
    if (!n || !xbuf_reserve(b, n)) return;
    std::memcpy(b->bytes + b->len, bytes, n);
    b->len += n;
}

void patch32(XBuf *b, u32 at, u32 v) {
    // After a failure an offset may point at a field that was never written, so such patches are
    // ignored.
    if (b->failed || u64(at) + 4 > b->len) return;
    for (u32 i = 0; i < 4; i++) b->bytes[at + i] = u8(v >> (8 * i));
}

// R and B carry the fourth bit of the two register numbers: reg 9 with rm 3 gives 4C.
void emit_rex_w(XBuf *b, u32 reg, u32 rm) { emit8(b, u8(0x48 | (reg > 7 ? 4 : 0) | (rm > 7 ? 1 : 0))); }

// Only the low three bits of a register number fit here, so for registers 8 to 15 the caller must
// also set the REX bit. Mod 3, reg 10, rm 0 gives D0.
void emit_modrm(XBuf *b, u32 mod, u32 reg, u32 rm) { emit8(b, u8(mod * 64 + (reg % 8) * 8 + rm % 8)); }

void emit_push(XBuf *b, u32 r) {
    // Push and pop are 64-bit without REX.W, so a prefix is needed only for r8 to r15: push r12 is
    // 41 54.
    if (r > 7) emit8(b, 0x41);
    emit8(b, u8(0x50 + r % 8));
}

void emit_pop(XBuf *b, u32 r) {
    if (r > 7) emit8(b, 0x41);
    emit8(b, u8(0x58 + r % 8));
}

void emit_sub_rsp_imm32(XBuf *b, u32 v) {
    put(b, {0x48, 0x81, 0xEC});
    emit32(b, v);
}

void emit_add_rsp_imm32(XBuf *b, u32 v) {
    put(b, {0x48, 0x81, 0xC4});
    emit32(b, v);
}

void emit_orvo_trap(XBuf *b) {
    u8 t[2];
    x64_orvo_trap_bytes(t);
    emit_bytes(b, t, 2);
}

void xm(XBuf *b, bool opsize, bool rex_w, bool force_rex, const u8 *op, u32 op_len, u32 reg, const XMem &m) {
    // The order is fixed: 66 comes before REX, and REX must stand directly before the opcode or
    // the processor ignores it.
    if (opsize) emit8(b, 0x66);
    bool has_index = m.index >= 0;
    u8 rex = u8(0x40 | (rex_w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (has_index && m.index >= 8 ? 2 : 0) | (m.base >= 8 ? 1 : 0));
    // An empty REX still matters for byte registers: without it the numbers 4 to 7 mean ah, ch, dh
    // and bh.
    if (rex != 0x40 || force_rex) emit8(b, rex);
    emit_bytes(b, op, op_len);
    // Mod 0 with low base bits 5 does not mean [rbp] or [r13] but a bare disp32, so these two
    // bases take a zero disp8 instead.
    u32 mod = (m.disp == 0 && (m.base & 7) != 5) ? 0 : fits8(m.disp) ? 1 : 2;
    // An rm of 4 announces a SIB byte, so rsp and r12 need one even without an index. Index field
    // 4 without REX.X means none, which is why rsp cannot serve as an index.
    if (has_index || (m.base & 7) == 4) {
        emit_modrm(b, mod, reg, 4);
        u32 ss = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
        // [rbx + rcx*8] has ss 3, index 1 and base 3, which gives CB.
        emit8(b, u8(ss << 6 | (has_index ? u32(m.index) % 8 : 4) << 3 | u32(m.base) % 8));
    } else {
        emit_modrm(b, mod, reg, u32(m.base));
    }
    if (mod == 1) emit8(b, u8(i8(m.disp)));
    if (mod == 2) emit32(b, u32(m.disp));
}

void xr(XBuf *b, bool rex_w, const u8 *op, u32 op_len, u32 reg, u32 rm) {
    u8 rex = u8(0x40 | (rex_w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0));
    if (rex != 0x40) emit8(b, rex);
    emit_bytes(b, op, op_len);
    emit_modrm(b, 3, reg, rm);
}

void emit_sse_rr(XBuf *b, u8 prefix, u8 opcode, u32 reg, u32 rm, bool rex_w) {
    // The prefix selects the instruction together with the opcode and must come before REX; zero
    // stands for no prefix.
    if (prefix) emit8(b, prefix);
    u8 rex = u8(0x40 | (rex_w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0));
    if (rex != 0x40) emit8(b, rex);
    emit8(b, 0x0F);
    emit8(b, opcode);
    emit_modrm(b, 3, reg, rm);
}

// Opcode 89 moves the reg field into rm, so the source is passed first.
void emit_mov_reg_reg(XBuf *b, u32 dst, u32 src) { rr64(b, 0x89, src, dst); }

void emit_mov_reg_imm64(XBuf *b, u32 r, u64 imm) {
    emit8(b, u8(0x48 | (r > 7 ? 1 : 0)));
    emit8(b, u8(0xB8 + r % 8));
    emit64(b, imm);
}

void emit_mov_xmm_gpr(XBuf *b, u32 x, u32 r, bool f32) { emit_sse_rr(b, 0x66, 0x6E, x, r, !f32); }

// Opcode 7E also keeps the xmm register in the reg field, although here it is the source.
void emit_mov_gpr_xmm(XBuf *b, u32 r, u32 x, bool f32) { emit_sse_rr(b, 0x66, 0x7E, x, r, !f32); }

void emit_movapd_xx(XBuf *b, u32 dst, u32 src) { emit_sse_rr(b, 0x66, 0x28, dst, src, false); }

void x_two_op(XBuf *b, u8 opcode, u32 d, u32 s1, u32 s2) {
    // Copying s1 into d first works unless d is s2 and not s1, where the copy would destroy s2.
    // For d 3, s1 5, s2 3 the result is built in xmm0, whose old value is lost, and then moved to
    // xmm3.
    if (d == s1 || d != s2) {
        if (d != s1) emit_sse_rr(b, 0x66, 0x6F, d, s1, false);
        emit_sse_rr(b, 0x66, opcode, d, s2, false);
        return;
    }
    if (s1 != 0) emit_sse_rr(b, 0x66, 0x6F, 0, s1, false);
    emit_sse_rr(b, 0x66, opcode, 0, d, false);
    if (d != 0) emit_sse_rr(b, 0x66, 0x6F, d, 0, false);
}

void emit_mem_op(XBuf *b, bool rex_w, bool opsize, const u8 *op, u32 op_len, u32 reg, u32 base, i32 disp) {
    if (opsize) emit8(b, 0x66);
    // With REX and disp32 always written, the length does not depend on the displacement's value;
    // REX also makes byte stores from registers 4 to 7 use spl to dil.
    emit8(b, u8(0x40 | (rex_w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (base >= 8 ? 1 : 0)));
    emit_bytes(b, op, op_len);
    emit_modrm(b, 2, reg, base);
    // SIB 24 means no index and base rsp or r12.
    if ((base & 7) == 4) emit8(b, 0x24);
    emit32(b, u32(disp));
}

void emit_store_pow2(XBuf *b, u32 base, i32 disp, u32 r, u32 size) {
    static const u8 mov8[] = {0x88};
    static const u8 mov[] = {0x89};
    emit_mem_op(b, size == 8, size == 2, size == 1 ? mov8 : mov, 1, r, base, disp);
}

void emit_load_pow2(XBuf *b, u32 r, u32 base, i32 disp, u32 size) {
    static const u8 movzx8[] = {0x0F, 0xB6};
    static const u8 movzx16[] = {0x0F, 0xB7};
    static const u8 mov[] = {0x8B};
    // Writing a 32-bit register clears its upper half, so the loads below 8 bytes need no REX.W to
    // zero-extend.
    if (size == 1) emit_mem_op(b, false, false, movzx8, 2, r, base, disp);
    else if (size == 2) emit_mem_op(b, false, false, movzx16, 2, r, base, disp);
    else emit_mem_op(b, size == 8, false, mov, 1, r, base, disp);
}

// Seven bytes load as 4 at offset 0, 2 at offset 4 shifted left by 32, and 1 at offset 6 shifted
// by 48, so nothing past the n bytes is read. With several pieces, base must outlive the first
// load and r10 is scratch, so r must be neither of them.
void emit_load_bytes(XBuf *b, u32 r, u32 base, i32 disp, u32 n) {
    auto piece = [](u32 left) { return left >= 8 ? 8u : left >= 4 ? 4u : left >= 2 ? 2u : 1u; };
    u32 first = piece(n);
    emit_load_pow2(b, r, base, disp, first);
    for (u32 off = first; off < n;) {
        u32 p = piece(n - off);
        emit_load_pow2(b, R10, base, disp + i32(off), p);
        emit_shift_imm(b, R10, true, u8(8 * off));
        emit8(b, u8(0x4C | (r >= 8 ? 1 : 0)));  // or r, r10
        emit8(b, 0x09);
        emit_modrm(b, 3, R10, r);
        off += p;
    }
}

void emit_shift_imm(XBuf *b, u32 r, bool left, u8 count) {
    emit_rex_w(b, 0, r);
    emit8(b, 0xC1);
    // The reg field is part of the opcode here: 4 selects shl and 5 shr.
    emit_modrm(b, 3, left ? 4 : 5, r);
    emit8(b, count);
}

void emit_movdqu_rbp(XBuf *b, bool store, u32 x, i32 disp) {
    emit8(b, 0xF3);
    if (x >= 8) emit8(b, 0x44);
    emit8(b, 0x0F);
    emit8(b, store ? 0x7F : 0x6F);
    emit_modrm(b, 2, x, RBP);
    emit32(b, u32(disp));
}

void emit_store_slot(XBuf *b, u32 r, i32 disp) {
    emit_rex_w(b, r, 0);
    emit8(b, 0x89);
    emit_modrm(b, 2, r, RBP);
    emit32(b, u32(disp));
}

void emit_load_slot(XBuf *b, u32 r, i32 disp) {
    emit_rex_w(b, r, 0);
    emit8(b, 0x8B);
    emit_modrm(b, 2, r, RBP);
    emit32(b, u32(disp));
}

void emit_nops(XBuf *b, u32 n) {
    static const u8 nops[9][9] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    // Row k - 1 holds the k-byte form; 20 bytes become 9, 9 and 2.
    while (n) {
        u32 k = n < 9 ? n : 9;
        emit_bytes(b, nops[k - 1], k);
        n -= k;
    }
}

void emit_add_rax_rcx(XBuf *b) { put(b, {0x48, 0x01, 0xC8}); }
void emit_sub_rax_rcx(XBuf *b) { put(b, {0x48, 0x29, 0xC8}); }
// This opcode has its destination in the reg field, unlike its neighbours, hence C1 and not C8.
void emit_imul_rax_rcx(XBuf *b) { put(b, {0x48, 0x0F, 0xAF, 0xC1}); }
void emit_and_rax_rcx(XBuf *b) { put(b, {0x48, 0x21, 0xC8}); }
void emit_or_rax_rcx(XBuf *b) { put(b, {0x48, 0x09, 0xC8}); }
void emit_xor_rax_rcx(XBuf *b) { put(b, {0x48, 0x31, 0xC8}); }
void emit_cmp_rax_rcx(XBuf *b) { put(b, {0x48, 0x39, 0xC8}); }
// The processor uses the low six bits of cl, so a count of 64 shifts by 0.
void emit_shl_rax_cl(XBuf *b) { put(b, {0x48, 0xD3, 0xE0}); }
void emit_shr_rax_cl(XBuf *b) { put(b, {0x48, 0xD3, 0xE8}); }
void emit_sar_rax_cl(XBuf *b) { put(b, {0x48, 0xD3, 0xF8}); }
void emit_cqo(XBuf *b) { put(b, {0x48, 0x99}); }
// The dividend is rdx:rax, so rdx must be zeroed before div and filled by cqo before idiv.
void emit_div_rcx(XBuf *b) { put(b, {0x48, 0xF7, 0xF1}); }
void emit_idiv_rcx(XBuf *b) { put(b, {0x48, 0xF7, 0xF9}); }
void emit_test_rax_rax(XBuf *b) { put(b, {0x48, 0x85, 0xC0}); }
// Only al is written; the rest of rax stays stale until emit_movzx_rax_al.
void emit_setcc(XBuf *b, u8 cc) { put(b, {0x0F, u8(0x90 + cc), 0xC0}); }
void emit_movzx_rax_al(XBuf *b) { put(b, {0x48, 0x0F, 0xB6, 0xC0}); }

u32 emit_jmp_rel32(XBuf *b) {
    emit8(b, 0xE9);
    u32 at = b->len;
    emit32(b, 0);
    return at;
}

u32 x_jcc32(XBuf *b, u8 opcode) {
    put(b, {0x0F, opcode});
    u32 at = b->len;
    emit32(b, 0);
    return at;
}

u32 emit_jz_rel32(XBuf *b) { return x_jcc32(b, 0x84); }
u32 emit_jnz_rel32(XBuf *b) { return x_jcc32(b, 0x85); }

void x_jmp_back(XBuf *b, u32 target) {
    emit8(b, 0xE9);
    // The distance counts from the end of the field and wraps to a negative value: target 100 with
    // the opcode at 120 gives 100 - 125 = -25.
    emit32(b, target - (b->len + 4));
}

u32 emit_jump8(XBuf *b, u8 opcode) {
    put(b, {opcode, 0});
    return b->len;
}

void land8(XBuf *b, u32 after) {
    // The field is the byte before after. The distance must not exceed 127, as rel8 is signed.
    if (!b->failed && after >= 1 && after <= b->len) b->bytes[after - 1] = u8(b->len - after);
}

void land32(XBuf *b, u32 field) { patch32(b, field, b->len - (field + 4)); }

// The register number goes into the reg field without a REX.R bit: n 3 gives D8.
void emit_movq_xmmN_rax(XBuf *b, u32 n) { put(b, {0x66, 0x48, 0x0F, 0x6E, u8(0xC0 + 8 * n)}); }
void emit_movd_xmmN_eax(XBuf *b, u32 n) { put(b, {0x66, 0x0F, 0x6E, u8(0xC0 + 8 * n)}); }
void emit_movq_rax_xmmN(XBuf *b, u32 n) { put(b, {0x66, 0x48, 0x0F, 0x7E, u8(0xC0 + 8 * n)}); }
void emit_movd_eax_xmmN(XBuf *b, u32 n) { put(b, {0x66, 0x0F, 0x7E, u8(0xC0 + 8 * n)}); }
void emit_addss_xmm0_xmm1(XBuf *b) { put(b, {0xF3, 0x0F, 0x58, 0xC1}); }
void emit_subss_xmm0_xmm1(XBuf *b) { put(b, {0xF3, 0x0F, 0x5C, 0xC1}); }
void emit_mulss_xmm0_xmm1(XBuf *b) { put(b, {0xF3, 0x0F, 0x59, 0xC1}); }
void emit_divss_xmm0_xmm1(XBuf *b) { put(b, {0xF3, 0x0F, 0x5E, 0xC1}); }
void emit_addsd_xmm0_xmm1(XBuf *b) { put(b, {0xF2, 0x0F, 0x58, 0xC1}); }
void emit_subsd_xmm0_xmm1(XBuf *b) { put(b, {0xF2, 0x0F, 0x5C, 0xC1}); }
void emit_mulsd_xmm0_xmm1(XBuf *b) { put(b, {0xF2, 0x0F, 0x59, 0xC1}); }
void emit_divsd_xmm0_xmm1(XBuf *b) { put(b, {0xF2, 0x0F, 0x5E, 0xC1}); }
void emit_cvtsd2ss_xmm0(XBuf *b) { put(b, {0xF2, 0x0F, 0x5A, 0xC0}); }
void emit_cvtss2sd_xmm0(XBuf *b) { put(b, {0xF3, 0x0F, 0x5A, 0xC0}); }
void emit_cvttss2si_rax_xmm0(XBuf *b) { put(b, {0xF3, 0x48, 0x0F, 0x2C, 0xC0}); }
void emit_cvttsd2si_rax_xmm0(XBuf *b) { put(b, {0xF2, 0x48, 0x0F, 0x2C, 0xC0}); }
void emit_cvtsi2ss_xmm0_rax(XBuf *b) { put(b, {0xF3, 0x48, 0x0F, 0x2A, 0xC0}); }
void emit_cvtsi2sd_xmm0_rax(XBuf *b) { put(b, {0xF2, 0x48, 0x0F, 0x2A, 0xC0}); }

void add_fixup(XFnCtx *ctx, u32 kind, u32 offset, u32 target) {
    if (ctx->fixup_count == ctx->fixup_cap) {
        u32 cap = ctx->fixup_cap ? ctx->fixup_cap * 2 : kFirstFixups;
        // A doubling that wraps past 32 bits is not greater than the old capacity and is treated
        // like a refused allocation.
        void *grown = cap > ctx->fixup_cap ? std::realloc(ctx->fixups, sizeof(XFixup) * u64(cap)) : nullptr;
        if (!grown) {
            ctx->code->failed = 1;
            return;
        }
        ctx->fixups = static_cast<XFixup *>(grown);
        ctx->fixup_cap = cap;
    }
    ctx->fixups[ctx->fixup_count++] = XFixup{kind, offset, target};
}
