// The x86-64 instruction encoders: byte emitters, the memory-operand (xm) and register
// (xr) forms, the SSE register forms, the frame-relative forms of prologues and C calls, and
// the fixed forms of the generic selector. Each appends to a growing code buffer.
#pragma once

#include "x64/x64.h"

// Room for n more bytes, doubling from 4096; false (and the buffer marked failed) when the
// heap refuses or the length would pass 4 GiB.
bool xbuf_reserve(XBuf *b, u32 n);
void xbuf_free(XBuf *b);

void emit8(XBuf *b, u8 v);
void emit32(XBuf *b, u32 v);
void emit64(XBuf *b, u64 v);
void emit_bytes(XBuf *b, const u8 *bytes, u32 n);
// Overwrites a 4-byte little-endian field written before.
void patch32(XBuf *b, u32 at, u32 v);

void emit_rex_w(XBuf *b, u32 reg, u32 rm);  // 48 | R | B
void emit_modrm(XBuf *b, u32 mod, u32 reg, u32 rm);
void emit_push(XBuf *b, u32 r);
void emit_pop(XBuf *b, u32 r);
void emit_sub_rsp_imm32(XBuf *b, u32 v);  // 48 81 EC imm32, whatever the value
void emit_add_rsp_imm32(XBuf *b, u32 v);  // 48 81 C4 imm32
// The orvo kernel entry chosen by x64_codegen_set_orvo_syscall.
void emit_orvo_trap(XBuf *b);

// One instruction with a memory operand: [66] [REX] opcode ModRM [SIB] [disp8/disp32]. The REX
// prefix is written when it carries a bit or when forced (byte registers spl … dil).
void xm(XBuf *b, bool opsize, bool rex_w, bool force_rex, const u8 *op, u32 op_len, u32 reg, const XMem &m);
// One instruction with ModRM mod 11: [REX] opcode ModRM.
void xr(XBuf *b, bool rex_w, const u8 *op, u32 op_len, u32 reg, u32 rm);
// [prefix] [REX] 0F opcode ModRM(11, reg, rm).
void emit_sse_rr(XBuf *b, u8 prefix, u8 opcode, u32 reg, u32 rm, bool rex_w);
void emit_mov_reg_reg(XBuf *b, u32 dst, u32 src);        // mov r64, r64 (REX.W 89)
void emit_mov_reg_imm64(XBuf *b, u32 r, u64 imm);        // movabs, always 10 bytes
void emit_mov_xmm_gpr(XBuf *b, u32 x, u32 r, bool f32);  // movq / movd xmm, r
void emit_mov_gpr_xmm(XBuf *b, u32 r, u32 x, bool f32);  // movq / movd r, xmm
void emit_movapd_xx(XBuf *b, u32 dst, u32 src);
// d = s1 op s2 for a packed instruction 66 0F opcode, through xmm0 when d is s2 alone.
void x_two_op(XBuf *b, u8 opcode, u32 d, u32 s1, u32 s2);
// [66] REX (always, 40 at least) opcode ModRM(10, reg, base) [SIB 24] disp32.
void emit_mem_op(XBuf *b, bool rex_w, bool opsize, const u8 *op, u32 op_len, u32 reg, u32 base, i32 disp);
// mov [base + disp32], r of 1, 2, 4 or 8 bytes.
void emit_store_pow2(XBuf *b, u32 base, i32 disp, u32 r, u32 size);
// Zero-extending load of 1, 2, 4 or 8 bytes from [base + disp32].
void emit_load_pow2(XBuf *b, u32 r, u32 base, i32 disp, u32 size);
// n bytes (1 to 8) from [base + disp] into r, zero-extended, in power-of-two pieces through r10.
void emit_load_bytes(XBuf *b, u32 r, u32 base, i32 disp, u32 n);
void emit_shift_imm(XBuf *b, u32 r, bool left, u8 count);  // shl / shr r64, imm8
// movdqu [rbp + disp32], x (store) or movdqu x, [rbp + disp32].
void emit_movdqu_rbp(XBuf *b, bool store, u32 x, i32 disp);
// mov [rbp + disp32], r64 and mov r64, [rbp + disp32].
void emit_store_slot(XBuf *b, u32 r, i32 disp);
void emit_load_slot(XBuf *b, u32 r, i32 disp);
// n bytes of the recommended multi-byte NOPs, at most 9 bytes each.
void emit_nops(XBuf *b, u32 n);

// The fixed forms: each appends exactly one instruction.
void emit_add_rax_rcx(XBuf *b);
void emit_sub_rax_rcx(XBuf *b);
void emit_imul_rax_rcx(XBuf *b);
void emit_and_rax_rcx(XBuf *b);
void emit_or_rax_rcx(XBuf *b);
void emit_xor_rax_rcx(XBuf *b);
void emit_cmp_rax_rcx(XBuf *b);
void emit_shl_rax_cl(XBuf *b);
void emit_shr_rax_cl(XBuf *b);
void emit_sar_rax_cl(XBuf *b);
void emit_cqo(XBuf *b);
void emit_div_rcx(XBuf *b);
void emit_idiv_rcx(XBuf *b);
void emit_test_rax_rax(XBuf *b);
void emit_setcc(XBuf *b, u8 cc);  // setcc al
void emit_movzx_rax_al(XBuf *b);
// The jump forms return the code offset of their zero rel32 field.
u32 emit_jmp_rel32(XBuf *b);
u32 emit_jz_rel32(XBuf *b);
u32 emit_jnz_rel32(XBuf *b);
u32 x_jcc32(XBuf *b, u8 opcode);  // 0F opcode rel32
void x_jmp_back(XBuf *b, u32 target);
// A forward jump with a zero rel8 (opcode EB, or 70 + cc); the offset after it, for land8.
u32 emit_jump8(XBuf *b, u8 opcode);
// Points the rel8 jump that ended at after, or the rel32 field at field, to the end of the code.
void land8(XBuf *b, u32 after);
void land32(XBuf *b, u32 field);
void emit_movq_xmmN_rax(XBuf *b, u32 n);  // N < 8
void emit_movd_xmmN_eax(XBuf *b, u32 n);
void emit_movq_rax_xmmN(XBuf *b, u32 n);
void emit_movd_eax_xmmN(XBuf *b, u32 n);
void emit_addss_xmm0_xmm1(XBuf *b);
void emit_subss_xmm0_xmm1(XBuf *b);
void emit_mulss_xmm0_xmm1(XBuf *b);
void emit_divss_xmm0_xmm1(XBuf *b);
void emit_addsd_xmm0_xmm1(XBuf *b);
void emit_subsd_xmm0_xmm1(XBuf *b);
void emit_mulsd_xmm0_xmm1(XBuf *b);
void emit_divsd_xmm0_xmm1(XBuf *b);
void emit_cvtsd2ss_xmm0(XBuf *b);
void emit_cvtss2sd_xmm0(XBuf *b);
void emit_cvttss2si_rax_xmm0(XBuf *b);
void emit_cvttsd2si_rax_xmm0(XBuf *b);
void emit_cvtsi2ss_xmm0_rax(XBuf *b);
void emit_cvtsi2sd_xmm0_rax(XBuf *b);

// Condition codes of setcc, jcc and cmovcc (the low nibble of their opcodes).
enum XCond : u8 {
    CC_B = 0x2, CC_AE = 0x3, CC_E = 0x4, CC_NE = 0x5, CC_BE = 0x6, CC_A = 0x7,
    CC_S = 0x8, CC_NS = 0x9, CC_L = 0xC, CC_GE = 0xD, CC_LE = 0xE, CC_G = 0xF,
};

// Appends a fixup of the function (heap list, 256 entries first, doubling); the generation
// fails with "out of memory" when it cannot grow.
void add_fixup(XFnCtx *ctx, u32 kind, u32 offset, u32 target);
