// The x86-64 encoder's shared steps: prefixes, REX, ModRM, fixups and the instruction
// families (x64_families.cpp) that the dispatch of x64.cpp calls.
#pragma once

#include "asm/asm.h"

// An immediate fits a size: 1 byte -128..255, 2 bytes -32768..65535, 4 bytes
// -2^31..2^32-1, 8 bytes -2^31..2^31-1 (what a sign-extended imm32 reaches).
bool x64_imm_fits(i64 v, i32 size);
void x64_imm_of_size(AsmX64Encoder *e, i64 v, i32 size);
bool x64_fits_i8(i64 v);
// 66 for a 4-byte operand in 16-bit mode and for a 2-byte operand outside it.
void x64_opsize_prefix(AsmX64Encoder *e, i32 size);
// Segment override, else 67 when a memory operand's address size differs from the mode.
void x64_mem_prefix(AsmX64Encoder *e, const AsmX64Arg *rm);
// REX from W, the reg field's bit 3 (R) and the r/m or base register's bit 3 (B); emitted
// when not plain 0x40 or when forced. Refused outside 64-bit code.
void x64_rex(AsmX64Encoder *e, bool w, i32 reg_field, i32 rm, bool force);
// The register number REX.B takes from an r/m operand (a register or a memory base).
i32 x64_rm_number(const AsmX64Arg *rm);
// REX must be present (even plain) to reach spl, bpl, sil or dil.
bool x64_low_byte_rex(const AsmX64Arg *a, i32 size);
// Prefixes, REX, 0F for two-byte opcodes, the opcode (op8 for size 1), then ModRM.
// lock: F0 after the other legacy prefixes, where every decoder reads it.
void x64_enc_rm(AsmX64Encoder *e, i32 size, u8 op8, u8 op, i32 reg_field, bool force,
                const AsmX64Arg *rm, bool two_byte, bool lock = false);
void x64_emit_modrm(AsmX64Encoder *e, i32 reg_field, const AsmX64Arg *rm);
// Reserves width zero bytes for a label reference patched after the last instruction.
void x64_fixup(AsmX64Encoder *e, bool absolute, i32 label, i32 width, i64 addend, SrcPos pos);
// Reserves the four bytes of a rel32 field that the code generator fills for a function.
void x64_rel32_fn(AsmX64Encoder *e, i32 fn);
// "'%.*s': the operands have different sizes" unless equal.
bool x64_same_size(AsmX64Encoder *e, const AsmX64Arg *a, const AsmX64Arg *b);
// The size two paired registers take (a parameter takes the other's, 8 when both are);
// 0 after reporting a mismatch.
i32 x64_pair_size(AsmX64Encoder *e, const AsmX64Arg *a, const AsmX64Arg *b);
// A register operand's size, 8 for a parameter.
i32 x64_reg_size(const AsmX64Arg *a);
void x64_bad(AsmX64Encoder *e);

// Fixed byte sequences; false when the mnemonic is not one of them.
bool x64_fixed(AsmX64Encoder *e, const AstAsmInstr *in, u32 n);
// The families that take operands; false when the mnemonic is not one of them.
bool x64_family(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n);
