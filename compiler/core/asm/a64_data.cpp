// AArch64 instructions that compute in registers: floating-point moves, extends, add and
// subtract, logical operations, moves, shifts, bitfields, multiply and divide, conditional select.
#include <cstring>

#include "asm/a64.h"

namespace a64 {

namespace {

// The operation bits of one add or subtract mnemonic. op goes to bit 30 of the word (1 subtracts)
// and s to bit 29 (1 sets the flags), and all three forms in enc_addsub take them at the same
// places.
struct AddSub {
    const char *name;
    u32 op, s;
};
// The aliases carry the bits of the instruction they stand for: cmp those of subs, cmn those of
// adds, neg those of sub. addsub_family supplies the zero register that the alias leaves out.
const AddSub AS[] = {
    {"add", 0, 0}, {"adds", 0, 1}, {"sub", 1, 0}, {"subs", 1, 1},
    {"cmp", 1, 1}, {"cmn", 0, 1},  {"neg", 1, 0}, {"negs", 1, 1},
};

// opc goes to bits 29 and 30, where 3 is the flag-setting and. n inverts the last operand: a
// register through bit 21 of the word, an immediate by complementing its value before it is
// encoded.
struct Logical {
    const char *name;
    u32 opc, n;
};
// tst has the bits of ands and mvn those of orn; logical_family puts the zero register in as Rd
// for tst and as Rn for mvn.
const Logical LG[] = {
    {"and", 0, 0}, {"orr", 1, 0}, {"eor", 2, 0},  {"ands", 3, 0}, {"bic", 0, 1},
    {"orn", 1, 1}, {"eon", 2, 1}, {"bics", 3, 1}, {"tst", 3, 0},  {"mvn", 1, 1},
};

// insert tells which side the lsb counts on. With 0 the field is taken from that position in the
// source and lands at bit 0; with 1 it is taken from bit 0 and lands at that position in the
// destination.
struct Bitfield {
    const char *name;
    u32 opc, insert;
};
const Bitfield BF[] = {
    {"sbfx", 0, 0}, {"ubfx", 2, 0}, {"bfxil", 1, 0}, {"sbfiz", 0, 1}, {"ubfiz", 2, 1}, {"bfi", 1, 1},
};

// The kind fixes the operand widths: MUL_PLAIN takes all x or all w, MUL_HIGH takes x only, and
// MUL_LONG multiplies two w registers into an x register.
enum MulKind { MUL_PLAIN, MUL_HIGH, MUL_LONG };
struct Mul {
    const char *name;
    // op31 goes to bits 21 to 23. o0 goes to bit 15, where 1 subtracts the product from the
    // addend. operands is the exact count to be written; with 3 there is no addend, and enc_mul
    // puts register 31 in its place.
    u32 op31, o0, operands;
    MulKind kind;
};
const Mul MU[] = {
    {"madd", 0, 0, 4, MUL_PLAIN},  {"msub", 0, 1, 4, MUL_PLAIN},  {"mul", 0, 0, 3, MUL_PLAIN},
    {"mneg", 0, 1, 3, MUL_PLAIN},  {"smulh", 2, 0, 3, MUL_HIGH},  {"umulh", 6, 0, 3, MUL_HIGH},
    {"smaddl", 1, 0, 4, MUL_LONG}, {"smsubl", 1, 1, 4, MUL_LONG}, {"umaddl", 5, 0, 4, MUL_LONG},
    {"umsubl", 5, 1, 4, MUL_LONG}, {"smull", 1, 0, 3, MUL_LONG},  {"umull", 5, 0, 3, MUL_LONG},
};

// Conditional select: form 0 (Rd, Rn, Rm, cond), 1 (Rd, cond), 2 (Rd, Rn, cond).
struct CondSel {
    const char *name;
    // op and o2 together choose what happens to Rm when the condition fails: 0,0 takes it as it
    // is, 0,1 adds one, 1,0 inverts it and 1,1 negates it.
    u32 op, o2, form;
};
const CondSel CS[] = {
    {"csel", 0, 0, 0},  {"csinc", 0, 1, 0}, {"csinv", 1, 0, 0}, {"csneg", 1, 1, 0}, {"cset", 0, 1, 1},
    {"csetm", 1, 0, 1}, {"cinc", 0, 1, 2},  {"cinv", 1, 0, 2},  {"cneg", 1, 1, 2},
};

// The order matters: enc_data passes the index as the kind, and enc_shift puts it straight into
// bits 10 and 11 of the register form. Reordering the names would encode the wrong shift.
const char *const SHIFT_NAMES[] = {"lsl", "lsr", "asr", "ror"};
// enc_extend reads the signedness from the first letter of these names and the size from the
// fourth, so a name added here must keep that shape.
const char *const EXTENDS[] = {"sxtb", "sxth", "sxtw", "uxtb", "uxth"};

// Works on any table whose entries have a name member. The result points into the table itself, or
// is null when no entry matches, which is_data and enc_data use as their test.
template <typename T, size_t N>
const T *find(const T (&table)[N], const AstAsmInstr *in) {
    for (const T &e : table)
        if (asm_mnemonic_is(in, e.name)) return &e;
    return nullptr;
}

template <size_t N>
bool listed(const char *const (&table)[N], const AstAsmInstr *in) {
    for (const char *name : table)
        if (asm_mnemonic_is(in, name)) return true;
    return false;
}

// The width bit of a general register. Every class but REG_X gives 0, an unsettled REG_PARAM too,
// so the widths must be settled before this is called.
u32 sf(const Arg *a) { return a->reg.cls == REG_X ? 1u : 0u; }

// An SBFM (opc 0), BFM (1) or UBFM (2) word of the width of the destination rd_arg.
void emit_bfm(Encoder *enc, u32 opc, const Arg *rd_arg, u32 rd, u32 rn, u32 immr, u32 imms) {
    // The width goes in twice, at bit 31 and as the N bit at 22, because a bitfield instruction is
    // valid only when the two agree.
    u32 sfv = sf(rd_arg);
    emit(enc, 0x13000000u | sfv << 31 | opc << 29 | sfv << 22 | immr << 16 | imms << 10 | rn << 5 | rd);
}

// A zero register of the width of `like`, for the operand an alias leaves out.
Reg zero_like(const Arg *like) {
    // The empty initializer leaves sp and param clear. With zr set, the register-31 check accepts
    // this register in a field where 31 means zero and refuses it where 31 means sp.
    Reg r{};
    r.num = 31;
    r.cls = like->reg.cls;
    r.zr = 1;
    return r;
}

// Widens or narrows a parameter to the width its position needs.
void param_as(Arg *a, RegClass cls) {
    // A register written as x or w keeps its class, so the caller still has to compare the class
    // afterwards and report a mismatch.
    if (a->kind == ARG_REG && a->reg.param) a->reg.cls = cls;
}

// Chooses among the immediate, extended-register and shifted-register forms. Rd and Rn come as
// plain registers, not operands, so that an alias can pass a zero register nobody wrote. rn_is_zr
// keeps neg out of the extended form, where register 31 as Rn would be sp.
void enc_addsub(Encoder *enc, const AstAsmInstr *in, const Reg &rd_reg, const Reg &rn_reg, Arg *third,
                const Arg *shift, u32 op, u32 s, bool rn_is_zr) {
    u32 sfv = rd_reg.cls == REG_X ? 1u : 0u;
    u32 rd, rn;
    if (third->kind == ARG_IMM) {
        u64 imm;
        u32 sh = 0;
        if (shift) {
            // An explicit shift must be lsl (code 0) by 0 or 12, since the form has a single bit
            // for it. The value before the shift must then fit 12 bits by itself, and no sign
            // change is tried.
            if (shift->shift != 0 || (shift->imm != 0 && shift->imm != 12)) {
                asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': an immediate is shifted by lsl(0) or lsl(12)",
                          MNEMONIC(in));
                return;
            }
            if (third->imm < 0 || third->imm > 4095) {
                asm_error(&enc->f, in->pos, MSG_CAP,
                          "'%.*s' takes an immediate from 0 to 4095 before lsl(12)", MNEMONIC(in));
                return;
            }
            imm = u64(third->imm);
            sh = shift->imm == 12;
        } else {
            imm = u64(third->imm);
            if (third->imm < 0) {
                // A negative value becomes the opposite operation on its magnitude: add x0, x1, -5
                // is encoded as sub x0, x1, 5, and cmp with -1 as cmn with 1. Negating in unsigned
                // arithmetic avoids overflow for the lowest i64, whose magnitude the range test
                // below then refuses.
                op ^= 1;
                imm = 0 - imm;
            }
            if (imm >= 4096) {
                // Larger values fit only when their low 12 bits are zero: 0x5000 becomes 5 with sh
                // set, while 4097 is refused. The limit 0xfff000 is 4095 times 4096.
                if (imm % 4096 != 0 || imm > 0xfff000) {
                    asm_error(
                        &enc->f, in->pos, MSG_CAP,
                        "'%.*s' takes an immediate from 0 to 4095, or a multiple of 4096 up to 0xFFF000 (a "
                        "negative one is the opposite operation)",
                        MNEMONIC(in));
                    return;
                }
                imm /= 4096;
                sh = 1;
            }
        }
        // Register 31 as Rd is sp when the flags are left alone and the zero register when they
        // are set, which is how cmp drops its result. As Rn it is sp in this form, so cmp sp, 16
        // works and xzr is refused.
        if (!fld_reg(enc, in, &rd_reg, s == 0, &rd) || !fld_reg(enc, in, &rn_reg, true, &rn)) return;
        emit(enc, 0x11000000u | sfv << 31 | op << 30 | s << 29 | sh << 22 | u32(imm) << 10 | rn << 5 | rd);
        return;
    }
    // -1 marks that no shift was written, which must stay distinct from lsl, code 0. Codes from 8
    // up are the extends.
    i32 code = shift ? shift->shift : -1;
    bool mixed = rd_reg.cls == REG_X && third->reg.cls == REG_W;
    bool with_sp = (rd_reg.sp && s == 0) || rn_reg.sp;
    // The extended form is needed for a written extend, for a w register added to an x one, and
    // for sp as Rd or Rn, because the shifted form reads register 31 as zero. With flags set, sp
    // as Rd does not count here and is refused by the register check further on.
    if (!rn_is_zr && (code >= 8 || mixed || with_sp)) {
        u32 option;
        if (code >= 8) {
            // The extend codes run in the order of the option field, 8 higher: uxtw is 10 and
            // gives option 2, sxtx is 15 and gives 7.
            option = u32(code - 8);
        } else {
            // No extend was written, so sp or mixed widths brought us here. Only lsl, or no shift
            // at all, can be expressed as an extend with an amount; lsr, asr and ror cannot.
            if (code > 0) {
                asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': with sp, the register is extended (or lsl)",
                          MNEMONIC(in));
                return;
            }
            // uxtx for x registers; a w register beside an x Rd is zero-extended (uxtw).
            option = rd_reg.cls == REG_X && !mixed ? 3u : 2u;
        }
        i64 amount = shift ? shift->imm : 0;
        if (amount < 0 || amount > 4) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': an extended register is shifted by 0 to 4",
                      MNEMONIC(in));
            return;
        }
        // Only options 3 and 7 (uxtx and sxtx) read a full x register, and only beside an x Rd. So
        // add x0, x1, w2, sxtw needs a w register, and a parameter in that place is narrowed to
        // match.
        RegClass need = rd_reg.cls == REG_X && (option == 3 || option == 7) ? REG_X : REG_W;
        if (rd_reg.cls == REG_W) need = REG_W;
        param_as(third, need);
        if (third->reg.cls != need) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the extended register is %s", MNEMONIC(in),
                      need == REG_X ? "an x register" : "a w register");
            return;
        }
        u32 rm;
        // Rd and Rn follow the sp rule of the immediate form, but register 31 as Rm is the zero
        // register here, so sp as the last operand is refused.
        if (!fld_reg(enc, in, &rd_reg, s == 0, &rd) || !fld_reg(enc, in, &rn_reg, true, &rn) ||
            !fld(enc, in, third, false, &rm))
            return;
        emit(enc, 0x0b200000u | sfv << 31 | op << 30 | s << 29 | rm << 16 | option << 13 | u32(amount) << 10 |
                      rn << 5 | rd);
        return;
    }
    // The compare and negate aliases reach this with only some of their widths checked, so cmp w0,
    // x1 is caught here.
    if (third->reg.cls != rd_reg.cls) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the registers have different widths (x and w)",
                  MNEMONIC(in));
        return;
    }
    if (code < 0) code = 0;
    // Code 3 is ror, which add and subtract do not have; the logical instructions do.
    if (code > 2) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' shifts its register by lsl, lsr or asr", MNEMONIC(in));
        return;
    }
    i64 amount = shift ? shift->imm : 0;
    i64 max = sfv ? 63 : 31;
    if (amount < 0 || amount > max) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': a %d-bit register is shifted by 0 to %d", MNEMONIC(in),
                  sfv ? 64 : 32, int(max));
        return;
    }
    u32 rm;
    // No field of the shifted form can name sp. An sp as Rd or Rn was sent to the extended form
    // above unless flags are set or the instruction is a negate, and those cases are refused here.
    if (!fld_reg(enc, in, &rd_reg, false, &rd) || !fld_reg(enc, in, &rn_reg, false, &rn) ||
        !fld(enc, in, third, false, &rm))
        return;
    emit(enc, 0x0b000000u | sfv << 31 | op << 30 | s << 29 | u32(code) << 22 | rm << 16 | u32(amount) << 10 |
                  rn << 5 | rd);
}

// Brings every alias to the Rd, Rn, third operand shape of enc_addsub. Compares get a zero Rd and
// negates a zero Rn; the other mnemonics pass both registers as written.
void addsub_family(Encoder *enc, const AstAsmInstr *in, const AddSub *f, Arg *args, u32 count) {
    bool compare = asm_mnemonic_is(in, "cmp") || asm_mnemonic_is(in, "cmn");
    bool negate = asm_mnemonic_is(in, "neg") || asm_mnemonic_is(in, "negs");
    u32 regs = compare || negate ? 1 : 2;  // register operands before the third
    if (count < regs + 1 || count > regs + 2) return bad_operands(enc, in, args, count);
    for (u32 i = 0; i < regs; i++)
        if (!is_gpr(&args[i])) return bad_operands(enc, in, args, count);
    Arg *third = &args[regs];
    const Arg *shift = count == regs + 2 ? &args[regs + 1] : nullptr;
    if (shift && shift->kind != ARG_SHIFT) return bad_operands(enc, in, args, count);
    if (third->kind != ARG_IMM && !is_gpr(third)) return bad_operands(enc, in, args, count);
    if (negate) {
        // neg Rd, Rm is sub Rd, zr, Rm: only the shifted form has the zero register as Rn.
        if (third->kind != ARG_REG) return bad_operands(enc, in, args, count);
        if (!same_width(enc, in, &args[0], third)) return;
        // Extends (8 and up) are refused here since enc_addsub would not send a negate to its
        // extended form. ror, code 3, gets past this test and is refused there with the same
        // message.
        if (shift && shift->shift > 3) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' shifts its register by lsl, lsr or asr",
                      MNEMONIC(in));
            return;
        }
        Reg zr = zero_like(&args[0]);
        return enc_addsub(enc, in, args[0].reg, zr, third, shift, f->op, f->s, true);
    }
    if (compare) {
        Reg zr = zero_like(&args[0]);
        return enc_addsub(enc, in, zr, args[0].reg, third, shift, f->op, f->s, false);
    }
    if (!same_width(enc, in, &args[0], &args[1])) return;
    enc_addsub(enc, in, args[0].reg, args[1].reg, third, shift, f->op, f->s, false);
}

// Encodes the immediate or the shifted-register form. There is no extended form, so sp can appear
// only as the Rd of an immediate instruction that leaves the flags alone.
void enc_logical(Encoder *enc, const AstAsmInstr *in, const Reg &rd_reg, const Reg &rn_reg, Arg *third,
                 const Arg *shift, u32 opc, u32 n) {
    u32 sfv = rd_reg.cls == REG_X ? 1u : 0u;
    u32 width = sfv ? 64 : 32;
    u32 rd, rn;
    if (third->kind == ARG_IMM) {
        i64 v = third->imm;
        // The immediate form has no inverting variant, so the value is complemented instead: bic
        // x0, x1, 0xff becomes and with 0xffffffffffffff00. The message still shows the value as
        // it was written.
        u64 value = n ? ~u64(v) : u64(v);
        u32 field;
        // A w immediate may be written signed or unsigned, so -2 and 0xfffffffe mean the same
        // bits. The test is on the value as written, before any complement.
        bool w_range = sfv || (v >= -2147483648LL && v <= 4294967295LL);
        if (!w_range || !bitmask_imm(value, width, &field)) {
            asm_error(&enc->f, in->pos, MSG_CAP,
                      "'%.*s' takes a bitmask immediate (a repeated, rotated run of ones; not 0 or all "
                      "ones): 0x%llX "
                      "is not one",
                      MNEMONIC(in), (unsigned long long)v);
            return;
        }
        // opc 3 sets the flags, and there register 31 as Rd is the zero register, which tst relies
        // on. For and, orr and eor with an immediate it is sp, so writing to xzr is refused.
        if (!fld_reg(enc, in, &rd_reg, opc != 3, &rd) || !fld_reg(enc, in, &rn_reg, false, &rn)) return;
        emit(enc, 0x12000000u | sfv << 31 | opc << 29 | field << 10 | rn << 5 | rd);
        return;
    }
    // This is the only width check that tst and mvn with registers get, as logical_family compares
    // widths just for the mnemonics with two leading registers.
    if (third->reg.cls != rd_reg.cls) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the registers have different widths (x and w)",
                  MNEMONIC(in));
        return;
    }
    i32 code = shift ? shift->shift : 0;
    if (code > 3) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' shifts its register by lsl, lsr, asr or ror",
                  MNEMONIC(in));
        return;
    }
    i64 amount = shift ? shift->imm : 0;
    i64 max = sfv ? 63 : 31;
    if (amount < 0 || amount > max) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': a %d-bit register is shifted by 0 to %d", MNEMONIC(in),
                  sfv ? 64 : 32, int(max));
        return;
    }
    u32 rm;
    if (!fld_reg(enc, in, &rd_reg, false, &rd) || !fld_reg(enc, in, &rn_reg, false, &rn) ||
        !fld(enc, in, third, false, &rm))
        return;
    emit(enc, 0x0a000000u | sfv << 31 | opc << 29 | u32(code) << 22 | n << 21 | rm << 16 | u32(amount) << 10 |
                  rn << 5 | rd);
}

// Brings tst and mvn to the three-operand shape: tst x0, x1 becomes ands xzr, x0, x1, and mvn x0,
// x1 becomes orn x0, xzr, x1. mvn takes no immediate.
void logical_family(Encoder *enc, const AstAsmInstr *in, const Logical *f, Arg *args, u32 count) {
    bool test = asm_mnemonic_is(in, "tst");
    bool invert = asm_mnemonic_is(in, "mvn");
    u32 regs = test || invert ? 1 : 2;
    if (count < regs + 1 || count > regs + 2) return bad_operands(enc, in, args, count);
    for (u32 i = 0; i < regs; i++)
        if (!is_gpr(&args[i])) return bad_operands(enc, in, args, count);
    Arg *third = &args[regs];
    const Arg *shift = count == regs + 2 ? &args[regs + 1] : nullptr;
    bool imm = third->kind == ARG_IMM;
    if (imm && invert) return bad_operands(enc, in, args, count);
    if (!imm && !is_gpr(third)) return bad_operands(enc, in, args, count);
    // With an immediate, the inverting mnemonics do not look at a fourth operand.
    if (imm && f->n) shift = nullptr;
    if (shift && shift->kind != ARG_SHIFT) return bad_operands(enc, in, args, count);
    if (imm && shift) return bad_operands(enc, in, args, count);
    if (test) return enc_logical(enc, in, zero_like(&args[0]), args[0].reg, third, shift, f->opc, f->n);
    if (invert) return enc_logical(enc, in, args[0].reg, zero_like(&args[0]), third, shift, f->opc, f->n);
    if (!same_width(enc, in, &args[0], &args[1])) return;
    enc_logical(enc, in, args[0].reg, args[1].reg, third, shift, f->opc, f->n);
}

// Tells whether all set bits of v lie in one 16-bit chunk above the lowest, and which. 0x12340000
// gives hw 1; 0x123400 spans two chunks and fails. The search starts at 1 because the caller has
// already handled values below 65536, zero among them.
bool in_chunk(u64 v, u32 chunks, u32 *hw) {
    for (u32 i = 1; i < chunks; i++) {
        if ((v & ~(u64(0xffff) << (16 * i))) == 0) {
            *hw = i;
            return true;
        }
    }
    return false;
}

// Tries the one-instruction ways to load a constant in a fixed order: movz, shifted movz, movn,
// shifted movn, then orr of a bitmask immediate with the zero register. The first that fits is
// used, so a value with several encodings always gets the same word.
void enc_mov_imm(Encoder *enc, const AstAsmInstr *in, Arg *rd_arg, i64 value) {
    bool x = rd_arg->reg.cls == REG_X;
    if (!x && (value < -2147483648LL || value > 4294967295LL)) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'mov': %lld does not fit in 32 bits", (long long)value);
        return;
    }
    u32 rd;
    if (!fld(enc, in, rd_arg, false, &rd)) return;
    u32 sfv = x ? 1 : 0;
    u64 mask = x ? ~u64(0) : 0xffffffffu;
    u64 v = u64(value) & mask;
    // movn writes the complement of its immediate, so the same chunk tests run on the inverted
    // value. The mask keeps this within 32 bits for w: -1 gives inv 0 and becomes movn w0, 0.
    u64 inv = ~v & mask;
    u32 chunks = x ? 4 : 2;
    u32 hw;
    if (v < 65536) return emit(enc, 0x52800000u | sfv << 31 | u32(v) << 5 | rd);
    if (in_chunk(v, chunks, &hw))
        return emit(enc, 0x52800000u | sfv << 31 | hw << 21 | u32(v >> (16 * hw)) << 5 | rd);
    if (inv < 65536) return emit(enc, 0x12800000u | sfv << 31 | u32(inv) << 5 | rd);
    if (in_chunk(inv, chunks, &hw))
        return emit(enc, 0x12800000u | sfv << 31 | hw << 21 | u32(inv >> (16 * hw)) << 5 | rd);
    u32 field;
    if (bitmask_imm(v, x ? 64 : 32, &field)) {
        // Rd is checked again because register 31 in this form is sp, not zero. The earlier check
        // let xzr through for movz and movn; it has to be refused here.
        if (!fld(enc, in, rd_arg, true, &rd)) return;
        return emit(enc, 0x320003e0u | sfv << 31 | field << 10 | rd);
    }
    asm_error(&enc->f, in->pos, MSG_CAP,
              "'mov' cannot make 0x%llX in one instruction (it is not one movz, movn or bitmask immediate): "
              "build it "
              "with movz and movk",
              (unsigned long long)v);
}

void enc_mov(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    if (count != 2 || !is_gpr(&args[0])) return bad_operands(enc, in, args, count);
    if (args[1].kind == ARG_IMM) return enc_mov_imm(enc, in, &args[0], args[1].imm);
    if (!is_gpr(&args[1])) return bad_operands(enc, in, args, count);
    if (!same_width(enc, in, &args[0], &args[1])) return;
    u32 sfv = sf(&args[0]);
    u32 rd, rn;
    // The orr used for plain moves reads register 31 as zero, so a move to or from sp is encoded
    // as an add of 0, whose fields read 31 as sp. An xzr beside sp is refused for the same reason.
    if (args[0].reg.sp || args[1].reg.sp) {
        if (!fld(enc, in, &args[0], true, &rd) || !fld(enc, in, &args[1], true, &rn)) return;
        return emit(enc, 0x11000000u | sfv << 31 | rn << 5 | rd);
    }
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn)) return;
    emit(enc, 0x2a0003e0u | sfv << 31 | rn << 16 | rd);
}

// word is the complete w form of movz, movn or movk. Only the width, the chunk number, the 16-bit
// immediate and Rd are added to it.
void enc_movwide(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count < 2 || count > 3 || !is_gpr(&args[0]) || args[1].kind != ARG_IMM ||
        (count == 3 && args[2].kind != ARG_SHIFT))
        return bad_operands(enc, in, args, count);
    bool x = args[0].reg.cls == REG_X;
    i64 n = 0;
    if (count == 3) {
        n = args[2].imm;
        // The shift must be lsl with a written amount that picks a whole 16-bit chunk inside the
        // register. movk x0, 5, lsl(32) gives chunk number 2; the same on a w register is refused.
        if (args[2].shift != 0 || !args[2].has_amount || n < 0 || n % 16 != 0 || n > (x ? 48 : 16)) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the immediate is shifted by lsl(%s)", MNEMONIC(in),
                      x ? "0, 16, 32 or 48" : "0 or 16");
            return;
        }
    }
    if (args[1].imm < 0 || args[1].imm > 65535) {
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s' takes a 16-bit immediate, 0 to 65535 (shifted by lsl(16), lsl(32), lsl(48))",
                  MNEMONIC(in));
        return;
    }
    u32 rd;
    if (!fld(enc, in, &args[0], false, &rd)) return;
    emit(enc, word | sf(&args[0]) << 31 | u32(n / 16) << 21 | u32(args[1].imm) << 5 | rd);
}

// Shifts by a constant have no opcode of their own and become bitfield moves, or for ror an
// extract from a register pair. Shifts by a register have one opcode with the kind in it.
void enc_shift(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 kind) {
    if (count != 3 || !is_gpr(&args[0]) || !is_gpr(&args[1])) return bad_operands(enc, in, args, count);
    if (!same_width(enc, in, &args[0], &args[1])) return;
    bool x = args[0].reg.cls == REG_X;
    u32 s = x ? 64 : 32;
    u32 rd, rn;
    if (args[2].kind == ARG_IMM) {
        i64 n = args[2].imm;
        if (n < 0 || n > i64(s) - 1) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' shifts a %d-bit register by 0 to %d", MNEMONIC(in),
                      int(s), int(s - 1));
            return;
        }
        if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn)) return;
        u32 amount = u32(n);
        switch (kind) {
            // lsl is an unsigned bitfield move that rotates right by the complement: x shifted by
            // 4 gives immr 60 and imms 59. The remainder matters for amount 0, where 64 would not
            // fit the six-bit field and has to become 0.
            case 0: return emit_bfm(enc, 2, &args[0], rd, rn, (s - amount) % s, s - 1 - amount);
            case 1: return emit_bfm(enc, 2, &args[0], rd, rn, amount, s - 1);
            case 2: return emit_bfm(enc, 0, &args[0], rd, rn, amount, s - 1);
            default:
                // ror extracts from the pair Rn:Rn, which is why rn fills both source fields. The
                // x word also carries the N bit at 22, so it differs from the w word by more than
                // bit 31.
                return emit(enc, (x ? 0x93c00000u : 0x13800000u) | rn << 16 | amount << 10 | rn << 5 | rd);
        }
    }
    if (!is_gpr(&args[2])) return bad_operands(enc, in, args, count);
    if (!same_width(enc, in, &args[0], &args[2])) return;
    u32 rm;
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn) ||
        !fld(enc, in, &args[2], false, &rm))
        return;
    emit(enc, 0x1ac02000u | sf(&args[0]) << 31 | rm << 16 | kind << 10 | rn << 5 | rd);
}

void enc_bitfield(Encoder *enc, const AstAsmInstr *in, const Bitfield *f, Arg *args, u32 count) {
    if (count != 4 || !is_gpr(&args[0]) || !is_gpr(&args[1]) || args[2].kind != ARG_IMM ||
        args[3].kind != ARG_IMM)
        return bad_operands(enc, in, args, count);
    if (!same_width(enc, in, &args[0], &args[1])) return;
    i64 s = args[0].reg.cls == REG_X ? 64 : 32;
    i64 lsb = args[2].imm, width = args[3].imm;
    // The width limit depends on the lsb, so the field cannot run past the top bit: with lsb 60 in
    // an x register, at most 4 bits. The lsb is tested first.
    if (lsb < 0 || lsb >= s || width < 1 || width > s - lsb) {
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s': the field's lsb is 0 to %lld and its width 1 to %lld less the lsb", MNEMONIC(in),
                  (long long)(s - 1), (long long)s);
        return;
    }
    u32 rd, rn;
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn)) return;
    // Extracting, immr is the lsb and imms the field's top bit: ubfx x0, x1, 8, 4 gives 8 and 11.
    // Inserting, immr rotates the field up and imms is the width less one: bfi w0, w1, 8, 4 gives
    // 24 and 3. The remainder turns a rotation by the full width, at lsb 0, into 0.
    u32 immr = f->insert ? u32((s - lsb) % s) : u32(lsb);
    u32 imms = f->insert ? u32(width - 1) : u32(lsb + width - 1);
    emit_bfm(enc, f->opc, &args[0], rd, rn, immr, imms);
}

void enc_mul(Encoder *enc, const AstAsmInstr *in, const Mul *f, Arg *args, u32 count) {
    if (count != f->operands) return bad_operands(enc, in, args, count);
    for (u32 i = 0; i < count; i++)
        if (!is_gpr(&args[i])) return bad_operands(enc, in, args, count);
    // Long multiplies mix widths, so each parameter is set to what its position needs before the
    // classes are compared. Registers written with the wrong width stay wrong and are reported.
    if (f->kind == MUL_LONG) {
        param_as(&args[0], REG_X);
        param_as(&args[1], REG_W);
        param_as(&args[2], REG_W);
        if (count == 4) param_as(&args[3], REG_X);
        if (args[0].reg.cls != REG_X) return bad_operands(enc, in, args, count);
        if (args[1].reg.cls != REG_W || args[2].reg.cls != REG_W ||
            (count == 4 && args[3].reg.cls != REG_X)) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' multiplies two w registers into an x register",
                      MNEMONIC(in));
            return;
        }
    } else {
        for (u32 i = 1; i < count; i++)
            if (!same_width(enc, in, &args[0], &args[i])) return;
        if (f->kind == MUL_HIGH && args[0].reg.cls != REG_X) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' takes x registers", MNEMONIC(in));
            return;
        }
    }
    // The addend starts as register 31, the zero register, and is overwritten only when a fourth
    // operand is written. So mul is madd with a zero addend, and mneg is msub with one.
    u32 r[4] = {0, 0, 0, 31};
    for (u32 i = 0; i < count; i++)
        if (!fld(enc, in, &args[i], false, &r[i])) return;
    emit(enc, 0x1b000000u | sf(&args[0]) << 31 | f->op31 << 21 | r[2] << 16 | f->o0 << 15 | r[3] << 10 |
                  r[1] << 5 | r[0]);
}

void enc_div(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count != 3 || !is_gpr(&args[0]) || !is_gpr(&args[1]) || !is_gpr(&args[2]))
        return bad_operands(enc, in, args, count);
    if (!same_width(enc, in, &args[0], &args[1]) || !same_width(enc, in, &args[0], &args[2])) return;
    u32 rd, rn, rm;
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn) ||
        !fld(enc, in, &args[2], false, &rm))
        return;
    emit(enc, word | sf(&args[0]) << 31 | rm << 16 | rn << 5 | rd);
}

// The condition operand, read from its text; -1 after reporting.
i32 cond_of(Encoder *enc, const Arg *a) {
    // The written text is used instead of the resolved operand, so a condition word is read as one
    // even when a parameter has the same name.
    if (a->op->kind != ASM_OP_NAME) {
        asm_error(
            &enc->f, a->op->pos, MSG_CAP,
            "expected a condition: eq, ne, cs/hs, cc/lo, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al, nv");
        return -1;
    }
    i32 c = cond_code(a->op->name, a->op->name_len);
    if (c < 0)
        asm_error(
            &enc->f, a->op->pos, MSG_CAP,
            "'%.*s' is not a condition: eq, ne, cs/hs, cc/lo, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al, nv",
            int(a->op->name_len), a->op->name);
    return c;
}

void enc_csel(Encoder *enc, const AstAsmInstr *in, const CondSel *f, Arg *args, u32 count) {
    u32 regs = f->form == 0 ? 3 : f->form == 1 ? 1 : 2;
    // The last operand is a condition, read from its text.
    if (count != regs + 1) return bad_operands(enc, in, args, count ? count - 1 : 0);
    for (u32 i = 0; i < regs; i++)
        if (!is_gpr(&args[i])) return bad_operands(enc, in, args, count);
    for (u32 i = 1; i < regs; i++)
        if (!same_width(enc, in, &args[0], &args[i])) return;
    i32 cond = cond_of(enc, &args[regs]);
    if (cond < 0) return;
    if (f->form != 0) {
        // The aliases are encoded with the inverted condition, and al and nv (14 and 15) have no
        // inverse: both mean always.
        if (cond >= 14) {
            asm_error(&enc->f, args[regs].op->pos, MSG_CAP, "'%.*s' takes a condition other than al and nv",
                      MNEMONIC(in));
            return;
        }
        // Conditions come in opposite pairs that differ in the lowest bit. cset x0, eq becomes
        // csinc x0, xzr, xzr, ne: when eq holds, ne fails and the result is zero plus one.
        cond ^= 1;
    }
    u32 rd, rn = 31, rm = 31;
    if (!fld(enc, in, &args[0], false, &rd)) return;
    if (regs >= 2 && !fld(enc, in, &args[1], false, &rn)) return;
    if (regs == 3 && !fld(enc, in, &args[2], false, &rm)) return;
    // cinc, cinv and cneg have one source, which goes in both fields, so the result is either that
    // register or its changed value. For cset and csetm both fields keep 31, the zero register.
    if (f->form == 2) rm = rn;
    emit(enc, 0x1a800000u | sf(&args[0]) << 31 | f->op << 30 | rm << 16 | u32(cond) << 12 | f->o2 << 10 |
                  rn << 5 | rd);
}

}  // namespace

void enc_fmov(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    if (count != 2 || !is_reg(&args[0]) || !is_reg(&args[1])) return bad_operands(enc, in, args, count);
    // A parameter takes its width from the other operand: w beside an s register, x otherwise. Two
    // parameters thus both become x, which matches none of the forms below and is reported.
    for (u32 i = 0; i < 2; i++)
        if (args[i].reg.param) args[i].reg.cls = args[1 - i].reg.cls == REG_S ? REG_W : REG_X;
    RegClass d = args[0].reg.cls, s = args[1].reg.cls;
    u32 word;
    if (d == REG_D && s == REG_X)
        word = 0x9e670000u;
    else if (d == REG_X && s == REG_D)
        word = 0x9e660000u;
    else if (d == REG_S && s == REG_W)
        word = 0x1e270000u;
    else if (d == REG_W && s == REG_S)
        word = 0x1e260000u;
    else if (d == REG_D && s == REG_D)
        word = 0x1e604000u;
    else if (d == REG_S && s == REG_S)
        word = 0x1e204000u;
    else
        return bad_operands(enc, in, args, count);
    u32 rd, rn;
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn)) return;
    emit(enc, word | rn << 5 | rd);
}

bool is_extend(const AstAsmInstr *in) { return listed(EXTENDS, in); }

// Encodes the extends as bitfield moves from bit 0, with imms as the top bit of the source field.
// It reads letters of the mnemonic by position, so is_extend must have accepted the instruction
// first.
void enc_extend(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    if (count != 2 || !is_gpr(&args[0]) || !is_gpr(&args[1])) return bad_operands(enc, in, args, count);
    bool unsigned_ = in->mnemonic[0] == 'u';
    char size = in->mnemonic[3];
    param_as(&args[1], REG_W);
    if (args[1].reg.cls != REG_W) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' reads a w register", MNEMONIC(in));
        return;
    }
    // The unsigned extends exist only with a w destination, so a parameter there is narrowed. The
    // signed ones default a parameter to x but accept a written w register, except sxtw, which
    // would have nothing to extend.
    if (unsigned_) {
        param_as(&args[0], REG_W);
        if (args[0].reg.cls != REG_W) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' writes a w register (which clears the upper half)",
                      MNEMONIC(in));
            return;
        }
    } else {
        param_as(&args[0], REG_X);
        if (size == 'w' && args[0].reg.cls != REG_X) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'sxtw' writes an x register");
            return;
        }
    }
    u32 rd, rn;
    if (!fld(enc, in, &args[0], false, &rd) || !fld(enc, in, &args[1], false, &rn)) return;
    u32 imms = size == 'b' ? 7 : size == 'h' ? 15 : 31;
    emit_bfm(enc, unsigned_ ? 2 : 0, &args[0], rd, rn, 0, imms);
}

bool is_csel(const AstAsmInstr *in) { return find(CS, in) != nullptr; }

// Must accept exactly the mnemonics that enc_data dispatches. One accepted here but not handled
// there would fall off the end of enc_data with no word emitted and no error.
bool is_data(const AstAsmInstr *in) {
    return find(AS, in) || find(LG, in) || asm_mnemonic_is(in, "mov") || asm_mnemonic_is(in, "movz") ||
           asm_mnemonic_is(in, "movn") || asm_mnemonic_is(in, "movk") || listed(SHIFT_NAMES, in) ||
           find(BF, in) || find(MU, in) || asm_mnemonic_is(in, "sdiv") || asm_mnemonic_is(in, "udiv") ||
           find(CS, in);
}

// Tries the same tables and names as is_data and hands over to one family encoder. The constants
// passed along are the w forms of each opcode; the encoder adds the width bit from the first
// operand.
void enc_data(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    if (const AddSub *f = find(AS, in)) return addsub_family(enc, in, f, args, count);
    if (const Logical *f = find(LG, in)) return logical_family(enc, in, f, args, count);
    if (asm_mnemonic_is(in, "mov")) return enc_mov(enc, in, args, count);
    if (asm_mnemonic_is(in, "movz")) return enc_movwide(enc, in, args, count, 0x52800000u);
    if (asm_mnemonic_is(in, "movn")) return enc_movwide(enc, in, args, count, 0x12800000u);
    if (asm_mnemonic_is(in, "movk")) return enc_movwide(enc, in, args, count, 0x72800000u);
    for (u32 k = 0; k < 4; k++)
        if (asm_mnemonic_is(in, SHIFT_NAMES[k])) return enc_shift(enc, in, args, count, k);
    if (const Bitfield *f = find(BF, in)) return enc_bitfield(enc, in, f, args, count);
    if (const Mul *f = find(MU, in)) return enc_mul(enc, in, f, args, count);
    if (asm_mnemonic_is(in, "sdiv")) return enc_div(enc, in, args, count, 0x1ac00c00u);
    if (asm_mnemonic_is(in, "udiv")) return enc_div(enc, in, args, count, 0x1ac00800u);
    if (const CondSel *f = find(CS, in)) return enc_csel(enc, in, f, args, count);
}

}  // namespace a64
