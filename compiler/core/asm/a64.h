// The AArch64 assembler's own declarations: register classes, resolved operands, the encoder
// of one run, the name tables and the instruction families.
#pragma once

#include "asm/asm.h"
#include "front/ast.h"
#include "front/base.h"
#include "front/diag.h"

namespace a64 {

// Register classes of resolved operands; 0 means the operand is no register.
enum RegClass : u32 {
    REG_NONE = 0,
    REG_X = 1,      // 64-bit general (x0-x30, sp, xzr)
    REG_W = 2,      // 32-bit general (w0-w30, wsp, wzr)
    REG_D = 3,      // 64-bit floating point
    REG_S = 4,      // 32-bit floating point
    REG_Q = 5,      // 128-bit vector
    REG_PARAM = 6,  // a parameter: x or w as the instruction decides
};

enum ArgKind : u32 {
    ARG_REG = 1,
    ARG_IMM,
    ARG_MEM,
    ARG_SHIFT,
    ARG_LABEL,
    ARG_FN,
    ARG_UNKNOWN,
};

// A register as an operand, or the base or index of a memory operand.
struct Reg {
    u32 num;          // 0-31; a parameter: its position
    RegClass cls;     // a parameter's class is set to x or w by the instruction
    u8 sp;            // written sp or wsp
    u8 zr;            // written xzr or wzr
    u8 param;         // a parameter (by its name or an argN alias)
    u8 by_name;       // names a parameter by its name (not an alias)
};

// One resolved operand of the instruction being encoded.
struct Arg {
    ArgKind kind;
    const AstAsmOperand *op;  // the operand as written (text and position)
    Reg reg;                  // register; memory: the base
    i64 imm;                  // immediate; memory: the displacement; shift: the amount
    u8 has_index;             // memory: an index register is given
    Reg index;                // memory: the index
    i32 ext;                  // memory: the index's extend code (lsl 0, uxtw 10 ...), -1 none
    i64 ext_amount;           // memory: the extend's amount
    u8 ext_has_amount;        // memory: an amount was written
    u8 writeback;             // memory: written with '!'
    i32 shift;                // shift: the shift or extend code
    u8 has_amount;            // shift: an amount was written
    i32 label;                // label: index in the label table
    i32 fn;                   // function: the index the callback gave
};

// Parameters arrive in x0 to x7.
inline constexpr u32 MAX_PARAMS = 8;

struct Fixup {
    i32 kind;    // 0 b/bl, 1 b_<cond>/cbz/cbnz/ldr literal, 2 tbz/tbnz, 3 adr
    u32 offset;  // of the instruction word
    i32 label;   // index in the label table
    SrcPos pos;  // of the instruction
};

// The state of one assembly run; allocated zeroed on the heap by the entry point.
struct Encoder {
    AsmFrame f;
    Fixup fixups[ASM_MAX_FIXUPS];
    u32 fixup_count;
};

// The mnemonic as the arguments of a "%.*s" in a message.
#define MNEMONIC(in) int((in)->mnemonic_len), (in)->mnemonic

// Messages are cut to this many bytes.
inline constexpr u32 MSG_CAP = 400;

void emit(Encoder *enc, u32 word);
// Records a label fixup at the offset the next word will have.
void fixup(Encoder *enc, i32 kind, i32 label, SrcPos pos);
// Records a function reference at the offset the next word will have.
void fn_ref(Encoder *enc, i32 fn, SrcPos pos);

// A register name (exact match): its number and class. sp/wsp and xzr/wzr are 31.
bool regname(const char *s, u32 len, u32 *num, RegClass *cls);
// A register name, then a parameter name, then an argN alias.
bool resolve_regname(const Encoder *enc, const char *s, u32 len, Reg *out);

// Codes of the shift and extend words (lsl 0 ... sxtx 15), conditions (eq 0 ... nv 15) and
// barrier options (sy 15 ... oshld 1); -1 when the word is not in the table.
i32 shift_code(const char *s, u32 len);
i32 cond_code(const char *s, u32 len);
i32 barrier_code(const char *s, u32 len);

// A system register's op0:op1:CRn:CRm:op2 field of mrs and msr, from a known name or the
// generic form s<op0>_<op1>_c<n>_c<m>_<op2>.
bool sysreg_of(const char *s, u32 len, u32 *field);

// The N:immr:imms field of a logical immediate of the given width (32 or 64).
bool bitmask_imm(u64 value, u32 width, u32 *field);

// The register-31 check of an instruction field: with sp_field register 31 is sp there and
// the zero register is refused; otherwise sp and wsp are refused.
bool fld(Encoder *enc, const AstAsmInstr *in, const Arg *a, bool sp_field, u32 *out);
bool fld_reg(Encoder *enc, const AstAsmInstr *in, const Reg *r, bool sp_field, u32 *out);
// Reports the first unknown-name operand, else that the operands fit no form.
void bad_operands(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count);
bool same_width(Encoder *enc, const AstAsmInstr *in, const Arg *a, const Arg *b);
bool is_reg(const Arg *a);
bool is_gpr(const Arg *a);  // x, w or parameter

// Instruction families. Each encodes the instruction or reports why it cannot.
bool is_ldst(const AstAsmInstr *in);
void enc_ldst(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
void enc_pair(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
bool enc_excl(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
void enc_fmov(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
bool is_extend(const AstAsmInstr *in);
void enc_extend(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
// The families after the width rule (add ... cneg); false when the mnemonic is none of them.
bool is_data(const AstAsmInstr *in);
bool is_csel(const AstAsmInstr *in);
void enc_data(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);

// The frame's directives (label, align, db ... dq); false when the mnemonic is none of them.
bool encode_directive(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count);
// Encodes one instruction of the body.
void encode(Encoder *enc, const AstAsmInstr *in);

}  // namespace a64
