// One AArch64 instruction: operand resolution, the parameter check, the dispatch to the
// families, and the branches, exceptions, barriers and system-register moves.
#include <cstring>

#include "asm/a64.h"

namespace a64 {

namespace {

// An instruction whose encoding is one constant: encode() emits word unchanged once it has checked
// that no operand was written.
struct NoArg {
    const char *name;
    u32 word;
};

// encode() scans these by exact name before it tries the families, and any operand written after
// one of them is an error.
const NoArg NOARG[] = {
    {"nop", 0xd503201f}, {"yield", 0xd503203f}, {"wfe", 0xd503205f},
    {"wfi", 0xd503207f}, {"sev", 0xd503209f},   {"sevl", 0xd50320bf},
};

// Mnemonics whose first operand is not written.
const char *const WRITES_NONE[] = {
    "str", "strb", "strh", "stur",  "sturb", "sturh", "stp", "stlr", "stlrb", "stlrh", "cmp",
    "cmn", "tst",  "b",    "bl",    "br",    "blr",   "ret", "cbz",  "cbnz",  "tbz",   "tbnz",
    "msr", "nop",  "brk",  "svc",   "hvc",   "dmb",   "dsb", "isb",  "clrex", "yield", "wfe",
    "wfi", "sev",  "sevl", "label", "db",    "dw",    "dd",  "dq",   "align",
};

// Name resolution of a name operand: register, parameter, label, function, else unknown.
void resolve_name(Encoder *enc, const char *s, u32 n, Arg *a) {
    // The order of the lookups decides which meaning a shared name gets. Registers and parameters
    // are tried first, so they hide a label of the same name, and a label in turn hides a
    // function.
    if (resolve_regname(enc, s, n, &a->reg)) {
        a->kind = ARG_REG;
        return;
    }
    // A miss leaves label negative, so label may be read only when kind is ARG_LABEL.
    a->label = asm_label_find(&enc->f, s, n);
    if (a->label >= 0) {
        a->kind = ARG_LABEL;
        return;
    }
    // The callback is optional. Without it a function name falls through to ARG_UNKNOWN like any
    // other unknown word.
    if (enc->f.fnref) {
        i32 f = enc->f.fnref(enc->f.fnref_user, s, n);
        if (f >= 0) {
            a->kind = ARG_FN;
            a->fn = f;
            return;
        }
    }
    // Not an error yet: barriers, system-register moves and the last operand of a conditional
    // select read the text themselves. The other encoders refuse the kind, and bad_operands() then
    // names the word.
    a->kind = ARG_UNKNOWN;
}

// Turns one parsed operand into an Arg and returns false to make encode() stop. A plain name does
// not fail here, even when it is unknown.
bool resolve_operand(Encoder *enc, const AstAsmInstr *in, const AstAsmOperand *op, Arg *a) {
    memset(a, 0, sizeof *a);
    a->op = op;
    // 0 is a real code here, that of lsl, so "no extend written" needs a value of its own.
    a->ext = -1;
    switch (op->kind) {
        case ASM_OP_NAME: resolve_name(enc, op->name, op->name_len, a); return true;
        case ASM_OP_IMM:
            a->kind = ARG_IMM;
            a->imm = op->imm;
            return true;
        case ASM_OP_MEM: {
            a->kind = ARG_MEM;
            // Register 31 as a base means sp, so xzr has to be refused here; its number alone
            // would silently address through sp. A w register is refused too, and a parameter
            // passes only when by_name is set.
            if (!resolve_regname(enc, op->name, op->name_len, &a->reg) || a->reg.zr ||
                (a->reg.cls != REG_X && !a->reg.param) || (a->reg.param && !a->reg.by_name)) {
                asm_error(&enc->f, op->pos, MSG_CAP,
                          "'%.*s': a memory operand's base is a 64-bit register (x0-x30, sp) or a parameter",
                          int(op->name_len), op->name);
                return false;
            }
            // The parameter's class is still open at this point; an address uses all 64 bits of
            // its register.
            a->reg.cls = REG_X;
            a->imm = op->imm;
            a->writeback = op->writeback;
            if (op->index) {
                a->has_index = 1;
                // Both widths pass here because the right one depends on the extend.
                // enc_register_offset() matches them later and also refuses sp as an index.
                if (!resolve_regname(enc, op->index, op->index_len, &a->index) ||
                    (a->index.cls != REG_X && a->index.cls != REG_W && !a->index.param) ||
                    (a->index.param && !a->index.by_name)) {
                    asm_error(&enc->f, op->pos, MSG_CAP,
                              "'%.*s': an index is a general register (x or w) or a parameter",
                              int(op->index_len), op->index);
                    return false;
                }
                if (a->index.param) a->index.cls = REG_X;
                if (op->ext) {
                    i32 code = shift_code(op->ext, op->ext_len);
                    // These codes become the option field of the register-offset form: 0 turns
                    // into 3, and 10, 11, 14 and 15 turn into 2, 3, 6 and 7 when 8 is subtracted.
                    // Other shifts, such as lsr, have no encoding there.
                    if (code != 0 && code != 10 && code != 11 && code != 14 && code != 15) {
                        asm_error(&enc->f, op->pos, MSG_CAP,
                                  "'%.*s': an index is extended by lsl, uxtw, sxtw or sxtx", int(op->ext_len),
                                  op->ext);
                        return false;
                    }
                    a->ext = code;
                    a->ext_amount = op->amount;
                    // Kept apart from the amount so that a written lsl(0) can be told from a bare
                    // lsl; the two are treated differently for an index.
                    a->ext_has_amount = op->has_amount;
                }
            }
            return true;
        }
        case ASM_OP_SHIFT:
            a->kind = ARG_SHIFT;
            a->shift = shift_code(op->name, op->name_len);
            if (a->shift < 0) {
                asm_error(&enc->f, op->pos, MSG_CAP,
                          "'%.*s(...)': a shift is lsl, lsr, asr or ror, an extend uxtb, uxth, uxtw, uxtx, "
                          "sxtb, sxth, "
                          "sxtw or sxtx",
                          int(op->name_len), op->name);
                return false;
            }
            a->imm = op->imm;
            // An amount that was left out and a written 0 may both show as 0 in imm, so the flag
            // travels along with it.
            a->has_amount = op->has_amount;
            return true;
        default: asm_bad_operands(&enc->f, in); return false;
    }
}

// Tests the prefix only. A word such as b_foo therefore counts as a conditional branch, and
// enc_bcond() is what reports its unknown condition.
bool is_bcond(const AstAsmInstr *in) {
    return in->mnemonic_len >= 2 && in->mnemonic[0] == 'b' && in->mnemonic[1] == '_';
}

// Reading a parameter by its name after its register was written is refused: a register
// operand, or the base or the index of a memory operand.
bool check_params(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count) {
    // encode() runs this before mark_writes(), so one instruction may read a parameter and
    // overwrite its register: an add into x0 that reads the parameter arriving in x0 passes, and a
    // later use by name is refused. Register operands are checked whatever their role, so a
    // destination written by name counts as well.
    for (u32 i = 0; i < count; i++) {
        const Arg *a = &args[i];
        const AstAsmOperand *op = a->op;
        // Slots that stay null are skipped below: an immediate has no register, and a memory
        // operand may have no index.
        const Reg *reads[2] = {};
        if (a->kind == ARG_REG || a->kind == ARG_MEM) reads[0] = &a->reg;
        if (a->kind == ARG_MEM && a->has_index) reads[1] = &a->index;
        for (const Reg *r : reads) {
            // Plain registers have by_name 0, so x0 itself stays usable after it is overwritten;
            // the rule concerns the parameter's name.
            if (!r || !r->by_name || !enc->f.written[r->num]) continue;
            // Comparing addresses tells which slot the register came from, so that the message
            // quotes the index text or the base text.
            bool index = r == &a->index;
            asm_error(
                &enc->f, in->pos, MSG_CAP,
                "parameter '%.*s' arrives in x%d, which an instruction above overwrites: read the parameters "
                "before writing their registers",
                int(index ? op->index_len : op->name_len), index ? op->index : op->name, int(r->num));
            return false;
        }
    }
    return true;
}

// Records that a general register no longer holds its incoming parameter. A write through the
// parameter's own name is not recorded, since the name then still means the value in that
// register. Vector registers are skipped because d0 shares the number of x0 but not its storage,
// and sp and the zero register hold no parameter.
void mark(Encoder *enc, const Arg *a) {
    if (a->kind == ARG_REG && (a->reg.cls == REG_X || a->reg.cls == REG_W || a->reg.param) && !a->reg.sp &&
        !a->reg.zr && !a->reg.by_name)
        enc->f.written[a->reg.num] = 1;
}

// Updates the written flags that check_params() reads for later instructions. The default is that
// the first operand is a destination, and WRITES_NONE lists the exceptions. A new mnemonic that
// writes nothing through its first operand has to be added there, or later reads of a parameter
// are refused without cause. The stxr family is rightly absent, as its first operand is the status
// register it writes.
void mark_writes(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count) {
    // Conditional branches are recognised by prefix, so the table need not spell out every
    // condition.
    bool writes_first = !is_bcond(in);
    for (const char *w : WRITES_NONE)
        if (asm_mnemonic_is(in, w)) writes_first = false;
    if (writes_first && count >= 1) mark(enc, &args[0]);
    // Pair loads have a second destination beyond the default rule.
    if ((asm_mnemonic_is(in, "ldp") || asm_mnemonic_is(in, "ldpsw")) && count >= 2) mark(enc, &args[1]);
    for (u32 i = 0; i < count; i++) {
        const Arg *a = &args[i];
        // A post-index is written as an immediate right after the memory operand. For ldr with x1,
        // a base of x2 and then 8, this loop marks register 2, and the first-operand rule has
        // already marked register 1.
        bool post = i + 1 < count && args[i + 1].kind == ARG_IMM;
        if (a->kind == ARG_MEM && !a->reg.by_name && (a->writeback || post) && !a->reg.sp)
            enc->f.written[a->reg.num] = 1;
    }
    // Under the AArch64 procedure call standard the called function may change x0 to x17, and the
    // call itself puts the return address in x30. After a call, then, no parameter arriving in
    // those registers can be read by name; a value needed later must be saved first.
    if (asm_mnemonic_is(in, "bl") || asm_mnemonic_is(in, "blr")) {
        for (u32 r = 0; r <= 17; r++) enc->f.written[r] = 1;
        enc->f.written[30] = 1;
    }
}

// A parameter standing where only x registers go is an x register.
bool is_x(Arg *a) {
    if (a->kind != ARG_REG) return false;
    // The class is stored, not merely tested, so the predicate changes its argument. sp also
    // passes as an x register here; callers rely on fld() to refuse it.
    if (a->reg.param) a->reg.cls = REG_X;
    return a->reg.cls == REG_X;
}

// The sf bit, 1 for 64-bit. A parameter must have been given its class before this is asked,
// because an open one would read as 0, the 32-bit form.
u32 sf_of(const Arg *a) { return a->reg.cls == REG_X ? 1u : 0u; }

// Encodes b and bl. The offset field stays zero in word and is left to the fixup or function
// reference, which is registered before the word is emitted, as in the other encoders here that
// refer to labels.
void enc_branch(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count != 1 || (args[0].kind != ARG_LABEL && args[0].kind != ARG_FN))
        return bad_operands(enc, in, args, count);
    if (args[0].kind == ARG_LABEL)
        fixup(enc, 0, args[0].label, in->pos);
    else
        fn_ref(enc, args[0].fn, in->pos);
    emit(enc, word);
}

void enc_bcond(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    // The condition is what follows the two characters "b_"; is_bcond() has already guaranteed
    // that they are there.
    i32 cond = cond_code(in->mnemonic + 2, in->mnemonic_len - 2);
    if (cond < 0) {
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "unknown instruction '%.*s': a conditional branch is b_eq, b_ne, b_cs/b_hs, b_cc/b_lo, "
                  "b_mi, b_pl, "
                  "b_vs, b_vc, b_hi, b_ls, b_ge, b_lt, b_gt, b_le, b_al, b_nv",
                  MNEMONIC(in));
        return;
    }
    // Unlike b and bl, a conditional branch takes a label only, so a function name is refused.
    if (count != 1 || args[0].kind != ARG_LABEL) return bad_operands(enc, in, args, count);
    // Kind 1 serves the instructions with a 19-bit word offset at bit 5: this one, cbz and cbnz,
    // and the literal loads.
    fixup(enc, 1, args[0].label, in->pos);
    emit(enc, 0x54000000u | u32(cond));
}

// The width goes in bit 31 and the register in the low five bits. For cbnz on x3 the word is
// 0x35000000 | 1 << 31 | 3 = 0xb5000003, before the offset is filled in.
void enc_cbz(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count != 2 || !is_gpr(&args[0]) || args[1].kind != ARG_LABEL)
        return bad_operands(enc, in, args, count);
    // No other operand can settle the width, so a parameter is tested as its full 64-bit register.
    if (args[0].reg.param) args[0].reg.cls = REG_X;
    u32 rt;
    if (!fld(enc, in, &args[0], false, &rt)) return;
    fixup(enc, 1, args[1].label, in->pos);
    emit(enc, word | sf_of(&args[0]) << 31 | rt);
}

void enc_tbz(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count != 3 || !is_gpr(&args[0]) || args[1].kind != ARG_IMM || args[2].kind != ARG_LABEL)
        return bad_operands(enc, in, args, count);
    if (args[0].reg.param) args[0].reg.cls = REG_X;
    bool x = args[0].reg.cls == REG_X;
    i64 bit = args[1].imm;
    // The range is checked on the 64-bit value, before the narrowing below could wrap a huge or
    // negative number into a valid bit.
    if (bit < 0 || bit > (x ? 63 : 31)) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' tests a bit from 0 to %d of a %s register", MNEMONIC(in),
                  x ? 63 : 31, x ? "64-bit" : "32-bit");
        return;
    }
    u32 rt;
    if (!fld(enc, in, &args[0], false, &rt)) return;
    // A separate fixup kind, because the offset here has only 14 bits and reaches about 32 KiB
    // either way.
    fixup(enc, 2, args[2].label, in->pos);
    // The bit number is split: its top bit goes to bit 31 and the low five go to bit 19. Bit 37
    // gives 1 and 5. With a w register the number is at most 31, so bit 31 stays 0.
    emit(enc, word | u32(bit >> 5) << 31 | u32(bit & 31) << 19 | rt);
}

void enc_br(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    // The link register is the default for a ret without an operand: 0xd65f0000 | 30 << 5 =
    // 0xd65f03c0.
    u32 rn = 30;
    // ret is recognised by its opcode word, so changing the constant in encode() without this one
    // would make a bare ret an error.
    if (count > 1 || (count == 0 && word != 0xd65f0000u)) return bad_operands(enc, in, args, count);
    if (count == 1) {
        if (!is_x(&args[0])) return bad_operands(enc, in, args, count);
        if (!fld(enc, in, &args[0], false, &rn)) return;
    }
    emit(enc, word | rn << 5);
}

void enc_adr(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    // The destination must be a 64-bit register, since the result is an address. A parameter
    // qualifies and is classed as x by is_x().
    if (count != 2 || !is_x(&args[0]) || (args[1].kind != ARG_LABEL && args[1].kind != ARG_FN))
        return bad_operands(enc, in, args, count);
    u32 rd;
    if (!fld(enc, in, &args[0], false, &rd)) return;
    if (args[1].kind == ARG_LABEL)
        fixup(enc, 3, args[1].label, in->pos);
    else
        fn_ref(enc, args[1].fn, in->pos);
    emit(enc, 0x10000000u | rd);
}

void enc_exception(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word) {
    if (count != 1 || args[0].kind != ARG_IMM) return bad_operands(enc, in, args, count);
    // Checked before the cast to u32, so that a negative or oversized value cannot spill into the
    // opcode bits. In range, brk with 1 gives 0xd4200000 | 1 << 5 = 0xd4200020.
    if (args[0].imm < 0 || args[0].imm > 65535) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' takes an immediate from 0 to 65535", MNEMONIC(in));
        return;
    }
    emit(enc, word | u32(args[0].imm) << 5);
}

// The CRm field of a barrier: its option, or 15 when none is written and the barrier may go
// without one (isb, clrex); -1 after reporting.
i32 barrier_crm(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count, bool optional) {
    // The option is read from its text, so an unknown name is no reason to refuse.
    if ((count == 0 && !optional) || count > 1) return asm_bad_operands(&enc->f, in), -1;
    // 15 is the full-system option, what a bare isb or clrex means in A64.
    if (count == 0) return 15;
    i32 code = -1;
    // A number outside 0 to 15 leaves code at -1 and falls into the error below, as a memory
    // operand does.
    if (args[0].kind == ARG_IMM && args[0].imm >= 0 && args[0].imm <= 15) code = i32(args[0].imm);
    // Looks at the parsed operand, not at the resolved kind, so an option is still found when a
    // label or function has the same name.
    if (args[0].op->kind == ASM_OP_NAME) code = barrier_code(args[0].op->name, args[0].op->name_len);
    if (code < 0)
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s' takes a barrier option: sy, st, ld, ish, ishst, ishld, nsh, nshst, nshld, osh, oshst, "
                  "oshld, or 0 to 15",
                  MNEMONIC(in));
    return code;
}

void enc_barrier(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, u32 word, bool optional) {
    i32 crm = barrier_crm(enc, in, args, count, optional);
    // The option field starts at bit 8. For dmb with ish, code 11, the word is 0xd50330bf | 0xb00
    // = 0xd5033bbf. A negative value has been reported already, so nothing is emitted.
    if (crm >= 0) emit(enc, word | u32(crm) << 8);
}

void enc_sysreg(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count, bool is_mrs) {
    // The system register is read from its text, so an unknown name is no reason to refuse.
    if (count != 2) return asm_bad_operands(&enc->f, in);
    // mrs writes a general register from a system register and msr does the reverse, so the
    // operands trade places.
    Arg *rt_arg = &args[is_mrs ? 0 : 1];
    Arg *sys = &args[is_mrs ? 1 : 0];
    // Only the general register is passed on. With all the operands, bad_operands() would blame
    // the system register's name, which normally resolves to ARG_UNKNOWN and is fine here.
    if (!is_x(rt_arg) || sys->op->kind != ASM_OP_NAME) return bad_operands(enc, in, rt_arg, 1);
    u32 rt;
    if (!fld(enc, in, rt_arg, false, &rt)) return;
    u32 field;
    // field comes back already in its place within the word, so it is combined below without a
    // shift.
    if (!sysreg_of(sys->op->name, sys->op->name_len, &field)) {
        asm_error(
            &enc->f, in->pos, MSG_CAP,
            "'%.*s' is not a system register this assembler knows: name it s<op0>_<op1>_c<n>_c<m>_<op2>",
            int(sys->op->name_len), sys->op->name);
        return;
    }
    emit(enc, (is_mrs ? 0xd5300000u : 0xd5100000u) | field | rt);
}

// The width rule: with a w register among the operands every parameter is w, else x.
void size_params(Arg *args, u32 count) {
    // Two passes are needed because a w register may stand after a parameter. With w0 as
    // destination and two parameters as sources, both become w; with x0, or with parameters alone,
    // they become x. Memory operands are left out.
    bool any_w = false;
    for (u32 i = 0; i < count; i++)
        if (args[i].kind == ARG_REG && !args[i].reg.param && args[i].reg.cls == REG_W) any_w = true;
    for (u32 i = 0; i < count; i++)
        if (args[i].kind == ARG_REG && args[i].reg.param) args[i].reg.cls = any_w ? REG_W : REG_X;
}

}  // namespace

bool is_reg(const Arg *a) { return a->kind == ARG_REG; }

// A parameter counts as general even while its class is still open, so this can be asked before
// size_params().
bool is_gpr(const Arg *a) {
    return a->kind == ARG_REG && (a->reg.cls == REG_X || a->reg.cls == REG_W || a->reg.param);
}

bool resolve_regname(const Encoder *enc, const char *s, u32 len, Reg *out) {
    // The flags start at zero, and the vector registers and ordinary general registers keep sp and
    // zr that way.
    memset(out, 0, sizeof *out);
    RegClass cls;
    // Register names win over parameters, so a parameter called x1 cannot be reached by that name.
    if (regname(s, len, &out->num, &cls)) {
        out->cls = cls;
        // sp and the zero register are both number 31 in A64. The two flags are what tells them
        // apart later, in fld_reg() and in the base and write-back checks.
        out->sp = (len == 2 && memcmp(s, "sp", 2) == 0) || (len == 3 && memcmp(s, "wsp", 3) == 0);
        out->zr = (len == 3 && (memcmp(s, "xzr", 3) == 0 || memcmp(s, "wzr", 3) == 0));
        return true;
    }
    u8 alias;
    // A match through an alias yields by_name 0. It then behaves much like a plain register:
    // check_params() does not guard it, writes through it are marked, and it is refused as a base
    // or index.
    i32 p = asm_param_of(&enc->f, s, len, &alias);
    if (p < 0) return false;
    *out = Reg{u32(p), REG_PARAM, 0, 0, 1, u8(!alias)};  // parameter i arrives in x_i
    return true;
}

// Reports one error. The first unknown name is the likeliest cause and is quoted at its own
// position; without one, the general operand message is used.
void bad_operands(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (args[i].kind == ARG_UNKNOWN) {
            const AstAsmOperand *op = args[i].op;
            asm_error(&enc->f, op->pos, MSG_CAP, "'%.*s' is not a register, parameter, label or function",
                      int(op->name_len), op->name);
            return;
        }
    }
    asm_bad_operands(&enc->f, in);
}

bool fld_reg(Encoder *enc, const AstAsmInstr *in, const Reg *r, bool sp_field, u32 *out) {
    // Number 31 means sp in some fields and zero in others, and sp_field says which applies. An
    // xzr passes where sp_field is false and gives 31, while sp there is refused, since it would
    // encode as zero.
    if (sp_field ? r->zr : r->sp) {
        const char *name = r->sp ? (r->cls == REG_W ? "wsp" : "sp") : (r->cls == REG_W ? "wzr" : "xzr");
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s': %s is not taken in this position (register 31 is %s here)", MNEMONIC(in), name,
                  sp_field ? "sp" : "the zero register");
        return false;
    }
    *out = r->num;
    return true;
}

bool fld(Encoder *enc, const AstAsmInstr *in, const Arg *a, bool sp_field, u32 *out) {
    return fld_reg(enc, in, &a->reg, sp_field, out);
}

bool same_width(Encoder *enc, const AstAsmInstr *in, const Arg *a, const Arg *b) {
    // Compares classes exactly, so parameters must have been given x or w beforehand; an open
    // parameter class would match neither.
    if (a->reg.cls == b->reg.cls) return true;
    asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the registers have different widths (x and w)",
              MNEMONIC(in));
    return false;
}

// Encodes one instruction or directive in a fixed order: resolve the operands, check parameter
// reads, record writes, then dispatch by mnemonic. An error on the way is reported and ends the
// call, and the encoders emit their word last.
void encode(Encoder *enc, const AstAsmInstr *in) {
    Arg args[8];
    u32 count = in->op_count < 8 ? in->op_count : 8;
    for (u32 i = 0; i < count; i++)
        if (!resolve_operand(enc, in, &in->ops[i], &args[i])) return;
    // Has to come before mark_writes(), or an instruction that overwrites a parameter's register
    // while reading it would be refused for its own write.
    if (!check_params(enc, in, args, count)) return;
    mark_writes(enc, in, args, count);

    // Directives go first because they may leave the code at any length. After three bytes of
    // data, for example, the check below refuses an instruction until the code is aligned again.
    if (encode_directive(enc, in, args, count)) return;
    if (enc->f.code.len % 4 != 0) {
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "an instruction starts at a multiple of 4 bytes: align(4) after the data");
        return;
    }
    for (const NoArg &n : NOARG) {
        if (asm_mnemonic_is(in, n.name)) {
            if (count != 0) return bad_operands(enc, in, args, count);
            return emit(enc, n.word);
        }
    }
    if (asm_mnemonic_is(in, "b")) return enc_branch(enc, in, args, count, 0x14000000u);
    if (asm_mnemonic_is(in, "bl")) return enc_branch(enc, in, args, count, 0x94000000u);
    if (is_bcond(in)) return enc_bcond(enc, in, args, count);
    if (asm_mnemonic_is(in, "cbz")) return enc_cbz(enc, in, args, count, 0x34000000u);
    if (asm_mnemonic_is(in, "cbnz")) return enc_cbz(enc, in, args, count, 0x35000000u);
    if (asm_mnemonic_is(in, "tbz")) return enc_tbz(enc, in, args, count, 0x36000000u);
    if (asm_mnemonic_is(in, "tbnz")) return enc_tbz(enc, in, args, count, 0x37000000u);
    if (asm_mnemonic_is(in, "br")) return enc_br(enc, in, args, count, 0xd61f0000u);
    if (asm_mnemonic_is(in, "blr")) return enc_br(enc, in, args, count, 0xd63f0000u);
    if (asm_mnemonic_is(in, "ret")) return enc_br(enc, in, args, count, 0xd65f0000u);
    if (asm_mnemonic_is(in, "adr")) return enc_adr(enc, in, args, count);
    // Named only to give the reason; otherwise it would end as an unknown instruction.
    if (asm_mnemonic_is(in, "adrp")) {
        asm_error(
            &enc->f, in->pos, MSG_CAP,
            "'adrp' is not taken: a #bytecode body cannot know its page; reach a label or function with adr "
            "(within 1 MiB)");
        return;
    }
    if (asm_mnemonic_is(in, "brk")) return enc_exception(enc, in, args, count, 0xd4200000u);
    if (asm_mnemonic_is(in, "svc")) return enc_exception(enc, in, args, count, 0xd4000001u);
    if (asm_mnemonic_is(in, "hvc")) return enc_exception(enc, in, args, count, 0xd4000002u);
    // The last argument says whether the option may be left out: false for dmb and dsb, true for
    // isb and clrex.
    if (asm_mnemonic_is(in, "dmb")) return enc_barrier(enc, in, args, count, 0xd50330bfu, false);
    if (asm_mnemonic_is(in, "dsb")) return enc_barrier(enc, in, args, count, 0xd503309fu, false);
    if (asm_mnemonic_is(in, "isb")) return enc_barrier(enc, in, args, count, 0xd50330dfu, true);
    if (asm_mnemonic_is(in, "clrex")) return enc_barrier(enc, in, args, count, 0xd503305fu, true);
    if (asm_mnemonic_is(in, "mrs")) return enc_sysreg(enc, in, args, count, true);
    if (asm_mnemonic_is(in, "msr")) return enc_sysreg(enc, in, args, count, false);
    if (is_ldst(in)) return enc_ldst(enc, in, args, count);
    if (asm_mnemonic_is(in, "ldp") || asm_mnemonic_is(in, "stp") || asm_mnemonic_is(in, "ldpsw"))
        return enc_pair(enc, in, args, count);
    // True means the mnemonic belonged to that family, even when an error was reported, so
    // dispatch must stop there.
    if (enc_excl(enc, in, args, count)) return;
    // Must stay above the general-register check, which would refuse its floating-point registers.
    if (asm_mnemonic_is(in, "fmov")) return enc_fmov(enc, in, args, count);

    // What follows computes in general registers only.
    bool extend = is_extend(in);
    if (!extend && !is_data(in)) return asm_unknown_instruction(&enc->f, in, "#bytecode(arm64)");
    for (u32 i = 0; i < count; i++)
        if (args[i].kind == ARG_REG && !is_gpr(&args[i])) return bad_operands(enc, in, args, count);
    // Extends leave before size_params(), so their parameters arrive with the class still open.
    if (extend) return enc_extend(enc, in, args, count);
    size_params(args, count);
    bool csel = is_csel(in);
    // The last operand of a conditional select is a condition such as eq, which resolves to
    // ARG_UNKNOWN. With four operands only index 3 is excused; an unknown name elsewhere is still
    // reported.
    for (u32 i = 0; i < count; i++)
        if (args[i].kind == ARG_UNKNOWN && !(csel && i + 1 == count))
            return bad_operands(enc, in, args, count);
    enc_data(enc, in, args, count);
}

}  // namespace a64
