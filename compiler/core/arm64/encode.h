// The AArch64 instruction encoders: each a_* function gives one 32-bit word in the standard A64
// encoding (registers by number, 31 meaning sp or xzr by the instruction), emit32 appends a word
// to the growing code buffer, and the branch helpers place and patch displacements. `w` selects
// the 32-bit form where an instruction has both.
#pragma once

#include "arm64/arm64.h"

// Room for n more bytes, doubling from 4096; false (and the buffer marked failed) when the heap
// refuses or the length would pass 4 GiB.
bool abuf_reserve(ABuf *b, u32 n);
void abuf_free(ABuf *b);
void emit32(ABuf *b, u32 word);
u32 abuf_word(const ABuf *b, u32 at);
void abuf_set_word(ABuf *b, u32 at, u32 word);

// Appends a fixup record to the function's list; a list that cannot grow stops the generation.
void add_fixup(AFnCtx *ctx, u32 kind, u32 offset, u32 target);

// A conditional branch to a block of the function: `word` is its short form with no
// displacement (B.cond, CBZ/CBNZ, TBZ/TBNZ). One an earlier attempt found out of reach takes the
// long form: the inverted test over a B, which reaches ±128 MiB.
void a_cond_branch(AFnCtx *ctx, u32 word, u32 block);

// Makes the branch at `at` reach code offset `to`, by the form found there: B or BL (imm26,
// ±128 MiB), TBZ or TBNZ (imm14, ±32 KiB), any other (B.cond, CBZ, CBNZ: imm19, ±1 MiB). False,
// with the word unchanged, when the displacement is out of reach.
bool a64_patch_branch(ABuf *b, u32 at, u32 to);
// Whether a displacement fits the branch word's form.
bool a64_branch_reaches(u32 word, i64 d);

// Placeholders that return their code offset.
u32 emit_b(ABuf *b);
u32 emit_bl(ABuf *b);
u32 emit_bcond(ABuf *b, u32 cond);
u32 emit_cbz(ABuf *b, u32 t);
u32 emit_cbnz(ABuf *b, u32 t);
u32 emit_adrp(ABuf *b, u32 d);
void emit_blr(ABuf *b);  // blr x16

// The logical-immediate encoding of v for a 64-bit (wide) or 32-bit operation: N, immr and
// imms in their instruction positions (bits 22, 16 to 21, 10 to 15). False when v has none.
bool a64_bitmask(u64 v, bool wide, u32 *out);

// ---- words

// Data processing, registers.
u32 a_addsub_reg(bool sub, bool flags, bool w, u32 d, u32 n, u32 m, u32 shift = 0, u32 amount = 0);
u32 a_addsub_ext(bool sub, bool flags, u32 d, u32 n, u32 m, u32 option, u32 amount = 0);  // X forms
u32 a_addsub_imm(bool sub, bool flags, bool w, u32 d, u32 n, u32 imm12, bool lsl12 = false);
// opc 0 AND, 1 ORR, 2 EOR, 3 ANDS; invert: BIC, ORN, EON, BICS.
u32 a_logic_reg(u32 opc, bool invert, bool w, u32 d, u32 n, u32 m, u32 shift = 0, u32 amount = 0);
u32 a_logic_imm(u32 opc, bool w, u32 d, u32 n, u32 enc);
u32 a_adcs(bool sub, u32 d, u32 n, u32 m);  // ADCS or SBCS, X form
u32 a_madd(bool sub, bool w, u32 d, u32 n, u32 m, u32 a);
u32 a_mulh(bool is_unsigned, u32 d, u32 n, u32 m);  // SMULH, UMULH
u32 a_div(bool is_unsigned, bool w, u32 d, u32 n, u32 m);
u32 a_shiftv(u32 kind, u32 d, u32 n, u32 m);  // 0 LSLV, 1 LSRV, 2 ASRV (X)
u32 a_bfm(bool is_signed, bool w, u32 d, u32 n, u32 immr, u32 imms);  // SBFM, UBFM
u32 a_csel(u32 d, u32 n, u32 m, u32 cond);
u32 a_cset(u32 d, u32 cond);
// Move wide: opc 0 MOVN, 2 MOVZ, 3 MOVK; hw the 16-bit chunk.
u32 a_movw(u32 opc, bool w, u32 d, u32 imm16, u32 hw);
u32 a_mov(u32 d, u32 n);    // ORR Xd, XZR, Xn
u32 a_mov32(u32 d, u32 n);  // ORR Wd, WZR, Wn
u32 a_sxtb(u32 d, u32 n);
u32 a_sxth(u32 d, u32 n);
u32 a_sxtw(u32 d, u32 n);
u32 a_uxtb(u32 d, u32 n);
u32 a_uxth(u32 d, u32 n);
// LSL, LSR or ASR (kind 0, 1, 2) by an immediate taken modulo the width, as UBFM or SBFM; 0
// is a plain move.
u32 a_shift_imm(u32 kind, bool w, u32 d, u32 n, u32 amount);

// Branches and system.
u32 a_b(i64 d);
u32 a_bl(i64 d);
u32 a_bcond(u32 cond, i64 d);
u32 a_cbz(bool nonzero, bool w, u32 t, i64 d);
u32 a_tbz(bool nonzero, u32 t, u32 bit, i64 d);
u32 a_br(u32 op, u32 n);  // 0 BR, 1 BLR, 2 RET
u32 a_adr(bool page, u32 d, i64 imm);  // ADR: imm bytes; ADRP (page): imm 4 KiB pages
u32 a_brk(u32 imm16);
u32 a_svc(u32 imm16);
inline constexpr u32 kA64Nop = 0xD503201F;
inline constexpr u32 kA64Ret = 0xD65F03C0;
inline constexpr u32 kA64Clrex = 0xD5033F5F;

// Loads and stores. A base word is the unsigned-offset form with zero fields; `size` its access
// size in bytes.
enum ALsBase : u32 {
    A_STRB = 0x39000000, A_LDRB = 0x39400000, A_LDRSB = 0x39800000,
    A_STRH = 0x79000000, A_LDRH = 0x79400000, A_LDRSH = 0x79800000,
    A_STRW = 0xB9000000, A_LDRW = 0xB9400000, A_LDRSW = 0xB9800000,
    A_STRX = 0xF9000000, A_LDRX = 0xF9400000,
    A_STRS = 0xBD000000, A_LDRS = 0xBD400000,
    A_STRD = 0xFD000000, A_LDRD = 0xFD400000,
    A_STRQ = 0x3D800000, A_LDRQ = 0x3DC00000,
};
u32 a_ls_uimm(u32 base, u32 size, u32 t, u32 n, u32 off);  // [Xn, #off], off a multiple of size
u32 a_ls_unscaled(u32 base, u32 t, u32 n, i32 off);        // LDUR family, -256 … 255
u32 a_ls_reg(u32 base, u32 t, u32 n, u32 m, bool scaled = false);  // [Xn, Xm{, LSL #size}]
u32 a_ls_post(u32 base, u32 t, u32 n, i32 off);            // [Xn], #off
// Pairs: kind 0 signed offset, 1 post-index, 3 pre-index; opc 0 W, 1 LDPSW, 2 X (fp: 0 S, 1 D,
// 2 Q); imm the byte offset.
u32 a_ldstp(bool load, bool fp, u32 opc, u32 kind, u32 t1, u32 t2, u32 n, i32 imm);
// Exclusive and ordered: LDAR, STLR, LDAXR, STLXR (status s).
u32 a_ldar(bool w, u32 t, u32 n);
u32 a_stlr(bool w, u32 t, u32 n);
u32 a_ldaxr(bool w, u32 t, u32 n);
u32 a_stlxr(bool w, u32 s, u32 t, u32 n);

// Floating point (dbl: the D form).
u32 a_fmov_to_fp(bool dbl, u32 d, u32 n);    // FMOV Sd, Wn / FMOV Dd, Xn
u32 a_fmov_from_fp(bool dbl, u32 d, u32 n);  // FMOV Wd, Sn / FMOV Xd, Dn
u32 a_fmov_reg(bool dbl, u32 d, u32 n);      // FMOV Dd, Dn
u32 a_farith(u32 op, bool dbl, u32 d, u32 n, u32 m);  // op 0 FMUL, 1 FDIV, 2 FADD, 3 FSUB
u32 a_fsqrt(bool dbl, u32 d, u32 n);
u32 a_fcmp(bool dbl, u32 n, u32 m);
u32 a_fcvt(bool to_dbl, u32 d, u32 n);             // FCVT Dd, Sn or FCVT Sd, Dn
u32 a_fcvtz(bool is_unsigned, bool dbl, u32 d, u32 n);  // FCVTZS/FCVTZU Xd, Sn/Dn
u32 a_cvtf(bool is_unsigned, bool dbl, u32 d, u32 n);   // SCVTF/UCVTF Sd/Dd, Xn

// Vectors (size: log2 of the lane width; q the 128-bit form).
u32 a64_v3(u32 base, u32 size, u32 d, u32 n, u32 m);
u32 a64_v2(u32 base, u32 size, u32 d, u32 n);
// SHL, SSHR, USHR, [SU]SHLL, SHRN with immh:immb (the element size and the shift).
u32 a_vshift_imm(u32 base, u32 d, u32 n, u32 immhb);
u32 a_smov(u32 size, u32 d, u32 n, u32 index);  // SMOV Xd, Vn.T[i]
u32 a_umov(u32 size, u32 d, u32 n, u32 index);  // UMOV Wd (Xd for D lanes), Vn.T[i]
u32 a_ins(u32 size, u32 d, u32 index, u32 n);   // INS Vd.T[i], Rn
u32 a_dup(u32 size, u32 d, u32 n);              // DUP Vd.T, Rn
u32 a_movi0(u32 d);                             // MOVI Vd.2D, #0
u32 a_vmov(u32 d, u32 n);                       // MOV Vd.16B, Vn.16B
u32 a_tbl(u32 d, u32 n, u32 m);                 // TBL Vd.16B, {Vn.16B}, Vm.16B
u32 a_aes(u32 op, u32 d, u32 n);                // 0 AESE, 1 AESD, 2 AESMC, 3 AESIMC

// Three-register vector base words (Q = 1; size goes in bits 22 and 23).
enum AVec3 : u32 {
    AV_ADD = 0x4E208400, AV_SUB = 0x6E208400, AV_MUL = 0x4E209C00,
    AV_AND = 0x4E201C00, AV_ORR = 0x4EA01C00, AV_EOR = 0x6E201C00,
    AV_CMEQ = 0x6E208C00, AV_CMGT = 0x4E203400, AV_CMHI = 0x6E203400,
    AV_SMIN = 0x4E206C00, AV_UMIN = 0x6E206C00, AV_SMAX = 0x4E206400, AV_UMAX = 0x6E206400,
    AV_SQADD = 0x4E200C00, AV_UQADD = 0x6E200C00, AV_SQSUB = 0x4E202C00, AV_UQSUB = 0x6E202C00,
    AV_URHADD = 0x6E201400, AV_SSHL = 0x4E204400, AV_USHL = 0x6E204400,
    AV_ZIP1 = 0x4E003800, AV_ZIP2 = 0x4E007800, AV_UZP1 = 0x4E001800, AV_UZP2 = 0x4E005800,
    AV_SMULL = 0x0E20C000, AV_SMULL2 = 0x4E20C000, AV_UMULL = 0x2E20C000, AV_UMULL2 = 0x6E20C000,
    AV_ADDP = 0x4E20BC00, AV_PMULL = 0x0EE0E000, AV_PMULL2 = 0x4EE0E000,
};
// Two-register vector base words.
enum AVec2 : u32 {
    AV_NOT = 0x6E205800, AV_NEG = 0x6E20B800, AV_CMEQ0 = 0x4E209800,
    AV_UMAXV = 0x6E30A800, AV_UMINV = 0x6E31A800, AV_SMAXV = 0x4E30A800, AV_SMINV = 0x4E31A800,
    AV_SQXTN = 0x0E214800, AV_SQXTN2 = 0x4E214800, AV_UQXTN = 0x2E214800, AV_UQXTN2 = 0x6E214800,
    AV_SQXTUN = 0x2E212800, AV_SQXTUN2 = 0x6E212800, AV_XTN = 0x0E212800, AV_XTN2 = 0x4E212800,
};
// Shift-by-immediate base words.
enum AVecShift : u32 {
    AV_SHL = 0x4F005400, AV_SSHR = 0x4F000400, AV_USHR = 0x6F000400,
    AV_SSHLL = 0x0F00A400, AV_SSHLL2 = 0x4F00A400, AV_USHLL = 0x2F00A400, AV_USHLL2 = 0x6F00A400,
    AV_SHRN = 0x0F008400, AV_SHRN2 = 0x4F008400,
};

// ---- emitters of the common forms

inline void emit_mov_reg(ABuf *b, u32 d, u32 n) {
    if (d == n) return;
    emit32(b, d == SP || n == SP ? a_addsub_imm(false, false, false, d, n, 0) : a_mov(d, n));
}
