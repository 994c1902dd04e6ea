/*
 * Encodes A64 instructions and keeps the growing code buffer and fixup list they go into. The
 * encoders return a word and touch no state; emit32 appends it. A branch to a place not yet known
 * is emitted with distance 0, its offset kept, and a64_patch_branch fills the distance in later,
 * while a_cond_branch leaves a fixup for its block. A failed allocation sets a flag in the buffer
 * that turns later appends, reads and patches into no-ops, so the flag can be tested once at the
 * end.
 */
#include "arm64/encode.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 kFirstCap = 4096;

// Bit 31 selects the 64-bit form, so w, the 32-bit choice, leaves it clear.
u32 sf(bool w) { return w ? 0 : 0x80000000u; }
u32 rd(u32 r) { return r & 31; }
u32 rn(u32 r) { return (r & 31) << 5; }
u32 rm(u32 r) { return (r & 31) << 16; }
u32 ra(u32 r) { return (r & 31) << 10; }

}  // namespace

bool abuf_reserve(ABuf *b, u32 n) {
    if (b->failed) return false;
    // Summed in 64 bits, since len + n could wrap in 32.
    u64 need = u64(b->len) + n;
    if (need <= b->cap) return true;
    u64 cap = b->cap ? b->cap : kFirstCap;
    while (cap < need) cap *= 2;
    // The length is a u32, so the capacity stops at the largest multiple of 4 below 2^32. If that
    // still is less than needed, the next line fails without calling realloc.
    if (cap > 0xFFFFFFFFull) cap = 0xFFFFFFFCull;
    void *grown = cap >= need ? std::realloc(b->bytes, cap) : nullptr;
    if (!grown) {
        // realloc leaves the old block intact on failure and b->bytes still points to it, so
        // abuf_free must still be called.
        b->failed = 1;
        return false;
    }
    b->bytes = static_cast<u8 *>(grown);
    b->cap = u32(cap);
    return true;
}

void abuf_free(ABuf *b) {
    std::free(b->bytes);
    *b = ABuf{};
}

void emit32(ABuf *b, u32 word) {
    if (!abuf_reserve(b, 4)) return;
    std::memcpy(b->bytes + b->len, &word, 4);
    b->len += 4;
}

// An offset beyond the written code reads as 0, and abuf_set_word ignores it likewise, so patching
// there changes nothing.
u32 abuf_word(const ABuf *b, u32 at) {
    u32 w = 0;
    if (!b->failed && u64(at) + 4 <= b->len) std::memcpy(&w, b->bytes + at, 4);
    return w;
}

void abuf_set_word(ABuf *b, u32 at, u32 word) {
    if (!b->failed && u64(at) + 4 <= b->len) std::memcpy(b->bytes + at, &word, 4);
}

void add_fixup(AFnCtx *ctx, u32 kind, u32 offset, u32 target) {
    if (ctx->fixup_count == ctx->fixup_cap) {
        u64 cap = ctx->fixup_cap ? 2 * u64(ctx->fixup_cap) : 256;
        void *grown = cap <= 0xFFFFFFFFu ? std::realloc(ctx->fixups, sizeof(AFixup) * cap) : nullptr;
        if (!grown) {
            // The fixup list has no flag of its own; its failure is reported through the code
            // buffer's.
            ctx->code->failed = 1;
            return;
        }
        ctx->fixups = static_cast<AFixup *>(grown);
        ctx->fixup_cap = u32(cap);
    }
    ctx->fixups[ctx->fixup_count++] = AFixup{kind, offset, target};
}

namespace {

// The mask leaves out bit 31, the one bit in which B and BL differ.
bool is_b_or_bl(u32 w) { return (w & 0x7C000000u) == 0x14000000u; }
bool is_tbz(u32 w) { return (w & 0x7E000000u) == 0x36000000u; }
bool is_bcond(u32 w) { return (w & 0xFF000010u) == 0x54000000u; }

}  // namespace

void a_cond_branch(AFnCtx *ctx, u32 word, u32 block) {
    ABuf *b = ctx->code;
    // far_cond is looked up by the branch's running number, so its entries fit only if the
    // conditional branches are generated in the same order as when they were set.
    u32 seq = ctx->cond_seq++;
    if (seq < ctx->far_cond_count && ctx->far_cond[seq]) {
        // B.cond inverts by its condition's low bit, CBZ/CBNZ and TBZ/TBNZ by bit 24.
        u32 at = b->len;
        emit32(b, is_bcond(word) ? word ^ 1 : word ^ (1u << 24));
        // The inverted branch jumps over the B behind it, 8 bytes from its own start. That B
        // reaches 128 MB either way where the conditional forms reach 1 MB, or 32 KB for TBZ.
        a64_patch_branch(b, at, at + 8);
        add_fixup(ctx, A_FIX_COND, emit_b(b), block);
        return;
    }
    add_fixup(ctx, A_FIX_COND, b->len, block);
    emit32(b, word);
}

// d is in bytes, and the fields count words in two's complement: 26 bits for B and BL, 14 for TBZ
// and TBNZ, 19 for the rest. The upper bound is therefore exclusive.
bool a64_branch_reaches(u32 word, i64 d) {
    if (d & 3) return false;
    if (is_b_or_bl(word)) return d >= -(i64(1) << 27) && d < (i64(1) << 27);
    if (is_tbz(word)) return d >= -(i64(1) << 15) && d < (i64(1) << 15);
    return d >= -(i64(1) << 20) && d < (i64(1) << 20);
}

// Returns false and leaves the word alone when the target is out of reach. Patching the branch at
// 100 to 88 gives d = -12 and k = -3, cut to the width of the field.
bool a64_patch_branch(ABuf *b, u32 at, u32 to) {
    u32 w = abuf_word(b, at);
    i64 d = i64(to) - i64(at);
    if (!a64_branch_reaches(w, d)) return false;
    u32 k = u32(d / 4);
    if (is_b_or_bl(w)) w = (w & 0xFC000000u) | (k & 0x03FFFFFFu);
    else if (is_tbz(w)) w = (w & ~(0x3FFFu << 5)) | (k & 0x3FFFu) << 5;
    else w = (w & ~(0x7FFFFu << 5)) | (k & 0x7FFFFu) << 5;
    abuf_set_word(b, at, w);
    return true;
}

u32 emit_b(ABuf *b) {
    u32 at = b->len;
    emit32(b, a_b(0));
    return at;
}
u32 emit_bl(ABuf *b) {
    u32 at = b->len;
    emit32(b, a_bl(0));
    return at;
}
u32 emit_bcond(ABuf *b, u32 cond) {
    u32 at = b->len;
    emit32(b, a_bcond(cond, 0));
    return at;
}
u32 emit_cbz(ABuf *b, u32 t) {
    u32 at = b->len;
    emit32(b, a_cbz(false, false, t, 0));
    return at;
}
u32 emit_cbnz(ABuf *b, u32 t) {
    u32 at = b->len;
    emit32(b, a_cbz(true, false, t, 0));
    return at;
}
u32 emit_adrp(ABuf *b, u32 d) {
    u32 at = b->len;
    emit32(b, a_adr(true, d, 0));
    return at;
}
void emit_blr(ABuf *b) { emit32(b, a_br(1, 16)); }

bool a64_bitmask(u64 v, bool wide, u32 *out) {
    // A 32-bit value is doubled, so one search serves both widths and finds an element of at most
    // 32 bits.
    if (!wide) v = (v & 0xFFFFFFFFull) | (v << 32);
    // The logical immediates cannot express all zeros or all ones.
    if (v == 0 || v == ~u64(0)) return false;
    // The smallest element size in which the value repeats.
    u32 e = 64;
    while (e > 2) {
        u32 h = e / 2;
        u64 mask = (u64(1) << h) - 1;
        // Halving stops where the two halves differ: 0x0FF00FF00FF00FF0 passes at 32 and 16 and
        // stops there, since 0x0F and 0xF0 differ, so e is 16.
        if ((v & mask) != ((v >> h) & mask)) break;
        e = h;
    }
    u64 emask = e == 64 ? ~u64(0) : (u64(1) << e) - 1;
    u64 elem = v & emask;
    // Rotate right until the run of ones starts at bit 0 and ends below a zero at the top.
    u32 ones = u32(__builtin_popcountll(elem));
    u64 run = ones == 64 ? ~u64(0) : (u64(1) << ones) - 1;
    // Tries the rotations until the ones sit together at the bottom. The element 0x0FF0 becomes
    // 0x00FF at r = 4, which gives an immr of 12.
    for (u32 r = 0; r < e; r++) {
        u64 rot = r ? ((elem >> r) | (elem << (e - r))) & emask : elem;
        if (rot != run) continue;
        // immr: the right rotation that turns the run at bit 0 back into the element.
        u32 immr = (e - r) % e;
        u32 n = e == 64 ? 1 : 0;
        // The bits above the run length mark the element size: for e = 16 and 8 ones, 0x20 | 7 =
        // 0x27.
        u32 imms = (~(e * 2 - 1) & 0x3F) | (ones - 1);
        if (e == 64) imms = ones - 1;
        *out = n << 22 | immr << 16 | (imms & 0x3F) << 10;
        return true;
    }
    // The ones form more than one run, as in the value 5, and the caller has to build the constant
    // another way.
    return false;
}

// Register 31 is XZR in this form but SP as the base of a_addsub_imm, so the two are not
// interchangeable when sp is involved.
u32 a_addsub_reg(bool sub, bool flags, bool w, u32 d, u32 n, u32 m, u32 shift, u32 amount) {
    return sf(w) | (sub ? 0x40000000u : 0) | (flags ? 0x20000000u : 0) | 0x0B000000u | (shift & 3) << 22 | rm(m) |
           (amount & 63) << 10 | rn(n) | rd(d);
}
u32 a_addsub_ext(bool sub, bool flags, u32 d, u32 n, u32 m, u32 option, u32 amount) {
    return 0x8B200000u | (sub ? 0x40000000u : 0) | (flags ? 0x20000000u : 0) | rm(m) | (option & 7) << 13 |
           (amount & 7) << 10 | rn(n) | rd(d);
}
// The immediate is cut to 12 bits without a check: 4096 would be encoded as 0, so callers must
// test the range or use lsl12.
u32 a_addsub_imm(bool sub, bool flags, bool w, u32 d, u32 n, u32 imm12, bool lsl12) {
    return sf(w) | (sub ? 0x40000000u : 0) | (flags ? 0x20000000u : 0) | 0x11000000u | (lsl12 ? 1u << 22 : 0) |
           (imm12 & 0xFFF) << 10 | rn(n) | rd(d);
}
u32 a_logic_reg(u32 opc, bool invert, bool w, u32 d, u32 n, u32 m, u32 shift, u32 amount) {
    return sf(w) | (opc & 3) << 29 | 0x0A000000u | (shift & 3) << 22 | (invert ? 1u << 21 : 0) | rm(m) |
           (amount & 63) << 10 | rn(n) | rd(d);
}
u32 a_logic_imm(u32 opc, bool w, u32 d, u32 n, u32 enc) { return sf(w) | (opc & 3) << 29 | 0x12000000u | enc | rn(n) | rd(d); }
u32 a_adcs(bool sub, u32 d, u32 n, u32 m) { return (sub ? 0xFA000000u : 0xBA000000u) | rm(m) | rn(n) | rd(d); }
// d = a + n * m, or a - n * m with sub.
u32 a_madd(bool sub, bool w, u32 d, u32 n, u32 m, u32 a) {
    return sf(w) | 0x1B000000u | (sub ? 0x8000u : 0) | rm(m) | ra(a) | rn(n) | rd(d);
}
u32 a_mulh(bool is_unsigned, u32 d, u32 n, u32 m) { return (is_unsigned ? 0x9BC07C00u : 0x9B407C00u) | rm(m) | rn(n) | rd(d); }
u32 a_div(bool is_unsigned, bool w, u32 d, u32 n, u32 m) {
    return sf(w) | (is_unsigned ? 0x1AC00800u : 0x1AC00C00u) | rm(m) | rn(n) | rd(d);
}
u32 a_shiftv(u32 kind, u32 d, u32 n, u32 m) { return (0x9AC02000u | (kind & 3) << 10) | rm(m) | rn(n) | rd(d); }
u32 a_bfm(bool is_signed, bool w, u32 d, u32 n, u32 immr, u32 imms) {
    u32 base = is_signed ? 0x13000000u : 0x53000000u;
    // The 64-bit form needs the N bit (22) set along with bit 31.
    if (!w) base |= 0x80400000u;
    return base | (immr & 63) << 16 | (imms & 63) << 10 | rn(n) | rd(d);
}
u32 a_csel(u32 d, u32 n, u32 m, u32 cond) { return 0x9A800000u | rm(m) | (cond & 15) << 12 | rn(n) | rd(d); }
// CSINC of XZR with XZR under the inverted condition; flipping the low bit inverts it, as EQ 0 and
// NE 1 show.
u32 a_cset(u32 d, u32 cond) { return 0x9A9F07E0u | ((cond ^ 1) & 15) << 12 | rd(d); }
// opc is 0 for MOVN, 2 for MOVZ and 3 for MOVK; hw picks the 16-bit quarter of the register.
u32 a_movw(u32 opc, bool w, u32 d, u32 imm16, u32 hw) {
    return sf(w) | (opc & 3) << 29 | 0x12800000u | (hw & 3) << 21 | (imm16 & 0xFFFF) << 5 | rd(d);
}
// ORR with XZR. Number 31 means the zero register here, so this cannot copy SP.
u32 a_mov(u32 d, u32 n) { return a_logic_reg(1, false, false, d, XZR, n); }
u32 a_mov32(u32 d, u32 n) { return a_logic_reg(1, false, true, d, XZR, n); }
u32 a_sxtb(u32 d, u32 n) { return a_bfm(true, false, d, n, 0, 7); }
u32 a_sxth(u32 d, u32 n) { return a_bfm(true, false, d, n, 0, 15); }
u32 a_sxtw(u32 d, u32 n) { return a_bfm(true, false, d, n, 0, 31); }
// The 32-bit form is enough, because writing a w register clears the upper half of the x register.
u32 a_uxtb(u32 d, u32 n) { return a_bfm(false, true, d, n, 0, 7); }
u32 a_uxth(u32 d, u32 n) { return a_bfm(false, true, d, n, 0, 15); }
u32 a_shift_imm(u32 kind, bool w, u32 d, u32 n, u32 amount) {
    u32 width = w ? 32 : 64;
    amount %= width;
    // A left shift by 0 would need immr equal to the width, which does not fit its field, so a
    // plain move is returned.
    if (!amount) return w ? a_mov32(d, n) : a_mov(d, n);
    // A left shift is a UBFM with a rotation: by 8 in 64 bits it has immr 56 and imms 55.
    if (kind == 0) return a_bfm(false, w, d, n, width - amount, width - 1 - amount);
    return a_bfm(kind == 2, w, d, n, amount, width - 1);
}

u32 a_b(i64 d) { return 0x14000000u | (u32(d / 4) & 0x03FFFFFFu); }
u32 a_bl(i64 d) { return 0x94000000u | (u32(d / 4) & 0x03FFFFFFu); }
u32 a_bcond(u32 cond, i64 d) { return 0x54000000u | (u32(d / 4) & 0x7FFFFu) << 5 | (cond & 15); }
u32 a_cbz(bool nonzero, bool w, u32 t, i64 d) {
    return sf(w) | (nonzero ? 0x35000000u : 0x34000000u) | (u32(d / 4) & 0x7FFFFu) << 5 | rd(t);
}
u32 a_tbz(bool nonzero, u32 t, u32 bit, i64 d) {
    // The bit number is split: its top bit goes to bit 31 of the word and the low five to bit 19
    // up.
    return (bit & 32) << 26 | (nonzero ? 0x37000000u : 0x36000000u) | (bit & 31) << 19 | (u32(d / 4) & 0x3FFFu) << 5 | rd(t);
}
u32 a_br(u32 op, u32 n) {
    static const u32 base[3] = {0xD61F0000u, 0xD63F0000u, 0xD65F0000u};
    return base[op % 3] | rn(n);
}
// With page set, imm counts 4 KB pages, otherwise bytes. Its two lowest bits are stored apart, at
// bit 29.
u32 a_adr(bool page, u32 d, i64 imm) {
    u32 v = u32(imm);
    return (page ? 0x90000000u : 0x10000000u) | (v & 3) << 29 | ((v >> 2) & 0x7FFFFu) << 5 | rd(d);
}
u32 a_brk(u32 imm16) { return 0xD4200000u | (imm16 & 0xFFFF) << 5; }
u32 a_svc(u32 imm16) { return 0xD4000001u | (imm16 & 0xFFFF) << 5; }

// The offset is stored in units of size, so it must be a multiple of it and at most 4095 units: 16
// with size 8 becomes 2. A remainder would be dropped silently.
u32 a_ls_uimm(u32 base, u32 size, u32 t, u32 n, u32 off) { return base | ((off / size) & 0xFFF) << 10 | rn(n) | rd(t); }
// Clearing bit 24 turns the unsigned-offset opcode into the unscaled one, with a signed byte
// offset from -256 to 255.
u32 a_ls_unscaled(u32 base, u32 t, u32 n, i32 off) {
    return (base & ~0x01000000u) | (u32(off) & 0x1FF) << 12 | rn(n) | rd(t);
}
u32 a_ls_reg(u32 base, u32 t, u32 n, u32 m, bool scaled) {
    return (base & ~0x01000000u) | 0x00200800u | rm(m) | 3u << 13 | (scaled ? 1u << 12 : 0) | rn(n) | rd(t);
}
// As the unscaled form, but bit 10 makes it post-indexed: the access uses n, then n advances by
// off.
u32 a_ls_post(u32 base, u32 t, u32 n, i32 off) {
    return (base & ~0x01000000u) | (u32(off) & 0x1FF) << 12 | 1u << 10 | rn(n) | rd(t);
}
u32 a_ldstp(bool load, bool fp, u32 opc, u32 kind, u32 t1, u32 t2, u32 n, i32 imm) {
    u32 scale = fp ? 4u << opc : (opc == 2 ? 8 : 4);
    // Kind 1 is post-indexed, 3 pre-indexed, 0 and 2 a plain signed offset. The offset is stored
    // in units of scale, from -64 to 63: -16 for a pair of x registers becomes -2.
    u32 kinds[4] = {0x01000000u, 0x00800000u, 0x01000000u, 0x01800000u};
    return (opc & 3) << 30 | 0x28000000u | (fp ? 1u << 26 : 0) | kinds[kind & 3] | (load ? 1u << 22 : 0) |
           (u32(imm / i32(scale)) & 0x7F) << 15 | (t2 & 31) << 10 | rn(n) | rd(t1);
}
u32 a_ldar(bool w, u32 t, u32 n) { return (w ? 0x88DFFC00u : 0xC8DFFC00u) | rn(n) | rd(t); }
u32 a_stlr(bool w, u32 t, u32 n) { return (w ? 0x889FFC00u : 0xC89FFC00u) | rn(n) | rd(t); }
u32 a_ldaxr(bool w, u32 t, u32 n) { return (w ? 0x885FFC00u : 0xC85FFC00u) | rn(n) | rd(t); }
// s receives 0 when the store took effect and 1 when it did not; it must be a different register
// from t and n.
u32 a_stlxr(bool w, u32 s, u32 t, u32 n) { return (w ? 0x8800FC00u : 0xC800FC00u) | rm(s) | rn(n) | rd(t); }

// Moves the bits without converting; a_cvtf and a_fcvtz do the numeric conversions.
u32 a_fmov_to_fp(bool dbl, u32 d, u32 n) { return (dbl ? 0x9E670000u : 0x1E270000u) | rn(n) | rd(d); }
u32 a_fmov_from_fp(bool dbl, u32 d, u32 n) { return (dbl ? 0x9E660000u : 0x1E260000u) | rn(n) | rd(d); }
u32 a_fmov_reg(bool dbl, u32 d, u32 n) { return (dbl ? 0x1E604000u : 0x1E204000u) | rn(n) | rd(d); }
u32 a_farith(u32 op, bool dbl, u32 d, u32 n, u32 m) {
    return 0x1E200800u | (dbl ? 1u << 22 : 0) | (op & 3) << 12 | rm(m) | rn(n) | rd(d);
}
u32 a_fsqrt(bool dbl, u32 d, u32 n) { return (dbl ? 0x1E61C000u : 0x1E21C000u) | rn(n) | rd(d); }
u32 a_fcmp(bool dbl, u32 n, u32 m) { return (dbl ? 0x1E602000u : 0x1E202000u) | rm(m) | rn(n); }
u32 a_fcvt(bool to_dbl, u32 d, u32 n) { return (to_dbl ? 0x1E22C000u : 0x1E624000u) | rn(n) | rd(d); }
u32 a_fcvtz(bool is_unsigned, bool dbl, u32 d, u32 n) {
    return 0x9E380000u | (dbl ? 1u << 22 : 0) | (is_unsigned ? 1u << 16 : 0) | rn(n) | rd(d);
}
u32 a_cvtf(bool is_unsigned, bool dbl, u32 d, u32 n) {
    return 0x9E220000u | (dbl ? 1u << 22 : 0) | (is_unsigned ? 1u << 16 : 0) | rn(n) | rd(d);
}

u32 a64_v3(u32 base, u32 size, u32 d, u32 n, u32 m) { return base | (size & 3) << 22 | rm(m) | rn(n) | rd(d); }
u32 a64_v2(u32 base, u32 size, u32 d, u32 n) { return base | (size & 3) << 22 | rn(n) | rd(d); }
u32 a_vshift_imm(u32 base, u32 d, u32 n, u32 immhb) {
    return base | (immhb & 0x7F) << 16 | rn(n) | rd(d);
}
namespace {
// The lowest set bit tells the element size and the bits above it hold the index: a 4-byte element
// (size 2) at index 3 gives 3 << 3 | 4 = 28.
u32 imm5(u32 size, u32 index) { return ((index << (size + 1)) | (1u << size)) & 31; }
}  // namespace
u32 a_smov(u32 size, u32 d, u32 n, u32 index) { return 0x4E002C00u | imm5(size, index) << 16 | rn(n) | rd(d); }
u32 a_umov(u32 size, u32 d, u32 n, u32 index) {
    // The 8-byte element needs the form with bit 30 set; the smaller ones use the w form, which
    // clears the upper half.
    return (size == 3 ? 0x4E003C00u : 0x0E003C00u) | imm5(size, index) << 16 | rn(n) | rd(d);
}
u32 a_ins(u32 size, u32 d, u32 index, u32 n) { return 0x4E001C00u | imm5(size, index) << 16 | rn(n) | rd(d); }
u32 a_dup(u32 size, u32 d, u32 n) { return 0x4E000C00u | imm5(size, 0) << 16 | rn(n) | rd(d); }
u32 a_movi0(u32 d) { return 0x6F00E400u | rd(d); }
u32 a_vmov(u32 d, u32 n) { return AV_ORR | rm(n) | rn(n) | rd(d); }
// Looks up 16 bytes of n by the indices in m; an index above 15 yields 0.
u32 a_tbl(u32 d, u32 n, u32 m) { return 0x4E000000u | rm(m) | rn(n) | rd(d); }
u32 a_aes(u32 op, u32 d, u32 n) { return (0x4E284800u | (op & 3) << 12) | rn(n) | rd(d); }
