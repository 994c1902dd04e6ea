// The x86-64 assembler: registers, operand resolution, the parameter and mode checks, the
// dispatch, the frame's directives for x86-64, prefixes, REX, ModRM and the entry points.
#include <cstdlib>
#include <cstring>

#include "asm/x64.h"

// Turns the instructions of one assembly function into x86 machine code. An entry point calls
// run_encode, which collects the labels and then takes the instructions in order: operands are
// resolved, checked against the parameters and the current mode, and handed to a directive or an
// instruction family. The steps share one AsmX64Encoder, whose mode, written-register marks and
// code length change along the way, so instruction order matters. Label references start as zero
// bytes and are patched after the last instruction, because a label may lie further down. An error
// ends the run and no bytes are handed out.
struct X64RegName {
    const char *name;
    u8 num;
    u8 size;  // bytes
};

// Sixteen registers in each of four widths; num is the hardware number, whose low three bits go
// into ModRM or the opcode and whose bit 3 goes into REX. Byte numbers 4 to 7 are spl, bpl, sil
// and dil here. Without a REX prefix the processor reads the same numbers as ah, ch, dh and bh,
// hence x64_low_byte_rex.
static const X64RegName REGS[64] = {
    {"rax", 0, 8},   {"rcx", 1, 8},   {"rdx", 2, 8},   {"rbx", 3, 8},   {"rsp", 4, 8},
    {"rbp", 5, 8},   {"rsi", 6, 8},   {"rdi", 7, 8},   {"r8", 8, 8},    {"r9", 9, 8},
    {"r10", 10, 8},  {"r11", 11, 8},  {"r12", 12, 8},  {"r13", 13, 8},  {"r14", 14, 8},
    {"r15", 15, 8},  {"eax", 0, 4},   {"ecx", 1, 4},   {"edx", 2, 4},   {"ebx", 3, 4},
    {"esp", 4, 4},   {"ebp", 5, 4},   {"esi", 6, 4},   {"edi", 7, 4},   {"r8d", 8, 4},
    {"r9d", 9, 4},   {"r10d", 10, 4}, {"r11d", 11, 4}, {"r12d", 12, 4}, {"r13d", 13, 4},
    {"r14d", 14, 4}, {"r15d", 15, 4}, {"ax", 0, 2},    {"cx", 1, 2},    {"dx", 2, 2},
    {"bx", 3, 2},    {"sp", 4, 2},    {"bp", 5, 2},    {"si", 6, 2},    {"di", 7, 2},
    {"r8w", 8, 2},   {"r9w", 9, 2},   {"r10w", 10, 2}, {"r11w", 11, 2}, {"r12w", 12, 2},
    {"r13w", 13, 2}, {"r14w", 14, 2}, {"r15w", 15, 2}, {"al", 0, 1},    {"cl", 1, 1},
    {"dl", 2, 1},    {"bl", 3, 1},    {"spl", 4, 1},   {"bpl", 5, 1},   {"sil", 6, 1},
    {"dil", 7, 1},   {"r8b", 8, 1},   {"r9b", 9, 1},   {"r10b", 10, 1}, {"r11b", 11, 1},
    {"r12b", 12, 1}, {"r13b", 13, 1}, {"r14b", 14, 1}, {"r15b", 15, 1},
};

static const X64RegName CRS[] = {
    {"cr0", 0, 8}, {"cr2", 2, 8}, {"cr3", 3, 8}, {"cr4", 4, 8}, {"cr8", 8, 8},
};

static const X64RegName SEGS[] = {
    {"es", 0, 2}, {"cs", 1, 2}, {"ss", 2, 2}, {"ds", 3, 2}, {"fs", 4, 2}, {"gs", 5, 2},
};

// The register number each of the first four parameters arrives in, by convention and then by
// position: row 0 is rcx, rdx, r8, r9 and row 1 is rdi, rsi, rdx, rcx. The rows must stay in step
// with CONVENTION_NAMES and with the test for convention 1 in mark_writes.
static const u8 PARAM_REGS[2][4] = {{1, 2, 8, 9}, {7, 6, 2, 1}};
static const char *const CONVENTION_NAMES[2] = {"Windows and UEFI", "Linux, macOS and Orvo"};

struct X64Data {
    const char *name;
    i32 bytes;
};
static const X64Data DATA[] = {{"db", 1}, {"dw", 2}, {"dd", 4}, {"dq", 8}};

// Mnemonics whose first operand is a destination. cmp, test, push and out are absent because they
// only read their operands. An instruction added to the encoder that overwrites its first operand
// belongs here too, or check_params will not notice a parameter lost to it.
static const char *const WRITES_FIRST[] = {
    "mov", "lea", "pop", "add", "or",  "and",    "sub",    "xor",  "shl", "shr",
    "sar", "inc", "dec", "not", "neg", "in", "rdrand", "rdseed", "xchg",
};

// Registers an instruction changes without naming them as operands; only the first count entries
// of regs are meaningful, as the rest are zero and would otherwise read as rax.
struct X64Implied {
    const char *name;
    u8 regs[4];
    u8 count;
};
static const X64Implied WRITES_IMPLIED[] = {
    {"cpuid", {0, 1, 2, 3}, 4},   {"rdtsc", {0, 2}, 2},        {"rdmsr", {0, 2}, 2},
    {"syscall", {0, 1, 11}, 3},   {"rep_movsb", {1, 6, 7}, 3}, {"rep_movsq", {1, 6, 7}, 3},
    {"rep_stosb", {1, 7}, 2},     {"rep_stosq", {1, 7}, 2},    {"lock_cmpxchg", {0}, 1},
};

// Refused by dispatch outside 64-bit code. Several of their byte sequences contain 48, which is
// REX.W in 64-bit code but a one-byte dec instruction in the other modes.
static const char *const ONLY_64[] = {
    "iretq", "retfq",   "popfq",   "swapgs",    "pushfq",    "fxsave",
    "syscall", "sysretq", "fxrstor", "rep_movsq", "rep_stosq",
};

static const char *const REG64_NAMES[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp",
                                            "rsi", "rdi", "r8",  "r9",  "r10", "r11",
                                            "r12", "r13", "r14", "r15"};

template <size_t N>
static const X64RegName *find_reg(const X64RegName (&table)[N], const char *name, u32 len) {
    for (const X64RegName &r : table)
        if (asm_text_eq(name, len, r.name)) return &r;
    return nullptr;
}

template <size_t N>
static bool in_list(const char *const (&list)[N], const AstAsmInstr *in) {
    for (const char *w : list)
        if (asm_mnemonic_is(in, w)) return true;
    return false;
}

static bool is_register_name(const char *name, u32 len) {
    return find_reg(REGS, name, len) || find_reg(CRS, name, len) || find_reg(SEGS, name, len);
}

// ---- byte output, prefixes, REX and ModRM ----

bool x64_imm_fits(i64 v, i32 size) {
    switch (size) {
        case 1: return v >= -128 && v <= 255;
        case 2: return v >= -32768 && v <= 65535;
        case 4: return v >= INT32_MIN && v <= i64(UINT32_MAX);
        default: return v >= INT32_MIN && v <= INT32_MAX;
    }
}

bool x64_fits_i8(i64 v) { return v >= -128 && v <= 127; }

// Size 8 also writes four bytes, since the instructions that use this take a 32-bit immediate and
// sign-extend it. The value must have passed x64_imm_fits, because the casts here cut it silently.
void x64_imm_of_size(AsmX64Encoder *e, i64 v, i32 size) {
    if (size == 1)
        asm_put(&e->f, u8(v));
    else if (size == 2)
        asm_put16(&e->f, u16(v));
    else
        asm_put32(&e->f, u32(v));
}

// Size 8 gets no prefix, as REX.W selects it, and size 1 gets none, as the opcode itself does.
void x64_opsize_prefix(AsmX64Encoder *e, i32 size) {
    if ((size == 4 && e->bits == 16) || (size == 2 && e->bits != 16)) asm_put(&e->f, 0x66);
}

// A segment override and 67 are never both needed: resolve_mem gives an fs or gs operand the
// address size of the current mode.
void x64_mem_prefix(AsmX64Encoder *e, const AsmX64Arg *rm) {
    if (rm->kind != X64_MEM) return;
    if (rm->seg)
        asm_put(&e->f, rm->seg);
    else if (rm->addr_bits != e->bits)
        asm_put(&e->f, 0x67);
}

void x64_rex(AsmX64Encoder *e, bool w, i32 reg_field, i32 rm, bool force) {
    // W is bit 3, R bit 2 and B bit 0. For mov(r9, rax) the source 0 is the reg field and 9 the
    // r/m, so the byte is 40 + 8 + 1 = 49. A plain 40 changes nothing except the meaning of byte
    // registers 4 to 7, so it is dropped unless forced.
    u8 v = u8(0x40 | (w ? 8 : 0) | ((reg_field >> 3) & 1) << 2 | ((rm >> 3) & 1));
    if (v == 0x40 && !force) return;
    if (e->bits != 64) {
        // Only a parameter's register can get here (the mode checks refuse the rest).
        asm_error(&e->f, e->instr->pos, 300,
                  "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or "
                  "32-bit code");
        return;
    }
    asm_put(&e->f, v);
}

// A label and a bare fs or gs address have no base register and hold reg -1. Passing that on would
// set REX.B, since bit 3 of -1 is 1, so they count as register 0.
i32 x64_rm_number(const AsmX64Arg *rm) {
    if (rm->kind == X64_GPR) return rm->reg;
    if (rm->kind == X64_MEM && !rm->is_label && rm->reg >= 0) return rm->reg;
    return 0;
}

bool x64_low_byte_rex(const AsmX64Arg *a, i32 size) {
    return a->kind == X64_GPR && size == 1 && a->reg >= 4 && a->reg <= 7;
}

// The order of the bytes is fixed: a REX prefix works only directly before the opcode (or its 0F),
// so 67, 66 and F0 must all come earlier. An immediate is not written here; the caller adds it
// after the ModRM bytes.
void x64_enc_rm(AsmX64Encoder *e, i32 size, u8 op8, u8 op, i32 reg_field, bool force,
                const AsmX64Arg *rm, bool two_byte, bool lock) {
    x64_mem_prefix(e, rm);
    x64_opsize_prefix(e, size);
    if (lock) asm_put(&e->f, 0xf0);
    x64_rex(e, size == 8, reg_field, x64_rm_number(rm), force);
    if (two_byte) asm_put(&e->f, 0x0f);
    asm_put(&e->f, size == 1 ? op8 : op);
    x64_emit_modrm(e, reg_field, rm);
}

// Writes ModRM, then SIB and displacement where the operand needs them. Only the low three bits of
// each register number go in; the caller must already have passed bit 3 to x64_rex.
void x64_emit_modrm(AsmX64Encoder *e, i32 reg_field, const AsmX64Arg *rm) {
    AsmFrame *f = &e->f;
    u8 reg = u8((reg_field & 7) << 3);
    if (rm->kind != X64_MEM) {
        asm_put(f, u8(0xc0 | reg | (rm->reg & 7)));
        return;
    }
    // With mod 00, r/m 101 means RIP plus disp32 in 64-bit code but a plain 32-bit address in
    // 32-bit code, so the same ModRM byte takes a relative fixup in one and an absolute fixup in
    // the other. 16-bit code uses r/m 110 with a 16-bit address.
    if (rm->is_label) {
        if (rm->addr_bits == 64) {
            asm_put(f, reg | 5);
            x64_fixup(e, false, rm->label, 4, rm->imm, rm->op->pos);
        } else if (rm->addr_bits == 32) {
            asm_put(f, reg | 5);
            x64_fixup(e, true, rm->label, 4, rm->imm, rm->op->pos);
        } else {
            asm_put(f, reg | 6);
            x64_fixup(e, true, rm->label, 2, rm->imm, rm->op->pos);
        }
        return;
    }
    if (rm->reg < 0) {
        // fs or gs with the displacement as the address. 16-bit code has no SIB: its
        // direct-address form (r/m 110) takes a 16-bit offset.
        if (e->bits == 16) {
            if (rm->imm < -32768 || rm->imm > 65535) {
                asm_error(f, e->instr->pos, 300, "displacement does not fit in 16 bits");
                return;
            }
            asm_put(f, reg | 6);
            asm_put16(f, u16(rm->imm));
            return;
        }
        // The SIB byte 25 says no base and no index, only a disp32. The shorter r/m 101 would be
        // RIP-relative in 64-bit code and miss the offset from the segment base.
        asm_put(f, reg | 4);
        asm_put(f, 0x25);
        asm_put32(f, u32(rm->imm));
        return;
    }
    i64 disp = rm->imm;
    if (rm->addr_bits == 16) {
        // 16-bit addressing has its own r/m codes, unrelated to the register numbers; only the
        // forms with a single base register are produced.
        u8 r;
        switch (rm->reg) {
            case 3: r = 7; break;  // bx
            case 5: r = 6; break;  // bp
            case 6: r = 4; break;  // si
            case 7: r = 5; break;  // di
            default:
                asm_error(f, e->instr->pos, 300, "a 16-bit memory base is bx, si, di or bp");
                return;
        }
        // With mod 00, r/m 110 is a direct address and not bp, so [bp] falls through to the next
        // form and is written with a zero disp8.
        if (disp == 0 && r != 6) {
            asm_put(f, reg | r);
        } else if (x64_fits_i8(disp)) {
            asm_put(f, u8(0x40 | reg | r));
            asm_put(f, u8(disp));
        } else if (disp >= -32768 && disp <= 65535) {
            asm_put(f, u8(0x80 | reg | r));
            asm_put16(f, u16(disp));
        } else {
            asm_error(f, e->instr->pos, 300, "displacement does not fit in 16 bits");
        }
        return;
    }
    // Two bases need care, and both come in pairs because REX.B is not seen here. Low bits 5 (rbp,
    // r13) with mod 00 mean an address without a base, so [r13] is written with a zero disp8: 45
    // 00 when the reg field is 0. Low bits 4 (rsp, r12) announce a SIB byte, so 24 follows, which
    // means that base and no index.
    u8 b = u8(rm->reg & 7);
    if (disp == 0 && b != 5) {
        asm_put(f, reg | b);
        if (b == 4) asm_put(f, 0x24);
    } else if (x64_fits_i8(disp)) {
        asm_put(f, u8(0x40 | reg | b));
        if (b == 4) asm_put(f, 0x24);
        asm_put(f, u8(disp));
    } else {
        asm_put(f, u8(0x80 | reg | b));
        if (b == 4) asm_put(f, 0x24);
        // The cut to 32 bits loses nothing, as resolve_mem has refused displacements outside the
        // signed 32-bit range.
        asm_put32(f, u32(disp));
    }
}

// Records where the field starts before its zero bytes are put, so resolve_fixups can overwrite
// exactly those width bytes. The table has a fixed capacity, and a reference past it is reported,
// not dropped.
void x64_fixup(AsmX64Encoder *e, bool absolute, i32 label, i32 width, i64 addend, SrcPos pos) {
    if (e->f.error) return;
    if (e->fixup_count == ASM_MAX_FIXUPS) {
        asm_error(&e->f, e->instr->pos, 300, "too many label references in one function");
        return;
    }
    AsmX64Fixup *x = &e->fixups[e->fixup_count++];
    x->absolute = absolute;
    x->offset = e->f.code.len;
    x->label = label;
    x->width = width;
    x->addend = addend;
    x->pos = pos;
    for (i32 i = 0; i < width; i++) asm_put(&e->f, 0);
}

void x64_rel32_fn(AsmX64Encoder *e, i32 fn) {
    if (e->f.error) return;
    // The reference must be added while the code length still points at the field, that is, before
    // the four zero bytes.
    if (!asm_fn_ref_add(&e->f, e->f.code.len, fn, e->instr->pos)) return;
    asm_put32(&e->f, 0);
}

bool x64_same_size(AsmX64Encoder *e, const AsmX64Arg *a, const AsmX64Arg *b) {
    if (a->size == b->size) return true;
    asm_error(&e->f, e->instr->pos, 300, "'%.*s': the operands have different sizes",
              int(e->instr->mnemonic_len), e->instr->mnemonic);
    return false;
}

// Size 0 marks a parameter or an arg alias, which has no width of its own. mov(al, p) therefore
// works on the low byte of the register p arrives in. Callers must stop on a result of 0, as the
// error has been reported by then.
i32 x64_pair_size(AsmX64Encoder *e, const AsmX64Arg *a, const AsmX64Arg *b) {
    if (a->size == 0 && b->size == 0) return 8;
    if (a->size == 0) return b->size;
    if (b->size == 0) return a->size;
    return x64_same_size(e, a, b) ? a->size : 0;
}

i32 x64_reg_size(const AsmX64Arg *a) { return a->size ? a->size : 8; }

void x64_bad(AsmX64Encoder *e) { asm_bad_operands(&e->f, e->instr); }

// ---- operands ----

static bool resolve_mem(AsmX64Encoder *e, const AstAsmOperand *op, AsmX64Arg *a) {
    AsmFrame *f = &e->f;
    a->kind = X64_MEM;
    a->reg = -1;
    a->imm = op->imm;
    if (op->index || op->writeback) {
        asm_error(f, op->pos, 300,
                  "x86-64 memory is [register ± displacement]: an index and writeback (!) are "
                  "AArch64 forms");
        return false;
    }
    const char *name = op->name;
    u32 len = op->name_len;
    const X64RegName *r;
    u8 alias = 0;
    i32 param;
    i32 label;
    if (asm_text_eq(name, len, "fs") || asm_text_eq(name, len, "gs")) {
        a->seg = name[0] == 'f' ? 0x64 : 0x65;
        a->addr_bits = e->bits;
    } else if ((r = find_reg(REGS, name, len))) {
        // Outside a blob the code is 64-bit, so only a 64-bit base can be right. In a blob the 16-
        // and 32-bit registers pass here, and check_modes later compares the width with the mode
        // in force.
        bool ok = e->blob ? r->size >= 2 : r->size == 8;
        if (!ok) goto bad_base;
        a->reg = r->num;
        a->addr_bits = r->size * 8;
    } else if (!find_reg(CRS, name, len) && !find_reg(SEGS, name, len) &&
               (param = asm_param_of(f, name, len, &alias)) >= 0) {
        if (alias) {
            if (e->blob) {
                asm_error(f, op->pos, 300,
                          "a code blob may not use arg0-arg3 (it makes no vesk call)");
                return false;
            }
            goto bad_base;
        }
        // A parameter used as a base stands for the register it arrives in, and is_param lets
        // check_params notice when that register has been overwritten.
        a->reg = PARAM_REGS[e->convention][param];
        a->addr_bits = 64;
        a->is_param = 1;
        a->param = param;
    } else if ((label = asm_label_find(f, name, len)) >= 0) {
        if (!e->blob) {
            asm_error(f, op->pos, 300, "a label as memory ([label]) is in a code blob only");
            return false;
        }
        a->is_label = 1;
        a->label = label;
        a->addr_bits = e->bits;
    } else {
        asm_error(f, op->pos, 300,
                  "'%.*s': a memory operand's base is a register, a parameter, a label (in a "
                  "blob), fs or gs",
                  int(len), name ? name : "");
        return false;
    }
    if (op->imm < INT32_MIN || op->imm > INT32_MAX) {
        asm_error(f, op->pos, 300, "displacement does not fit in 32 bits");
        return false;
    }
    return true;
bad_base:
    asm_error(f, op->pos, 300,
              "'%.*s': a memory operand's base is a 64-bit register or a parameter (or fs, gs); "
              "the 16- and 32-bit registers are a base in a code blob",
              int(len), name ? name : "");
    return false;
}

// Turns a source operand into kind, register number and size. The memset and the -1 values matter:
// seg, size and the flags must read as unset, and register 0, label 0 and function 0 are all
// valid. Functions are looked up last, so registers, parameters and labels hide a function of the
// same name.
static bool resolve(AsmX64Encoder *e, const AstAsmOperand *op, AsmX64Arg *a) {
    AsmFrame *f = &e->f;
    std::memset(a, 0, sizeof *a);
    a->op = op;
    a->reg = -1;
    a->label = -1;
    a->fn = -1;
    switch (op->kind) {
        case ASM_OP_IMM:
            a->kind = X64_IMM;
            a->imm = op->imm;
            return true;
        case ASM_OP_MEM:
            return resolve_mem(e, op, a);
        case ASM_OP_SHIFT:
            asm_error(f, op->pos, 300,
                      "'%.*s(...)' is an AArch64 operand: x86-64 has no shifted or extended "
                      "operands",
                      int(op->name_len), op->name);
            return false;
        default:
            break;
    }
    const char *name = op->name;
    u32 len = op->name_len;
    const X64RegName *r;
    i32 i;
    if ((r = find_reg(REGS, name, len))) {
        a->kind = X64_GPR;
        a->reg = r->num;
        a->size = r->size;
    } else if ((r = find_reg(CRS, name, len))) {
        a->kind = X64_CR;
        a->reg = r->num;
        a->size = r->size;
    } else if ((r = find_reg(SEGS, name, len))) {
        a->kind = X64_SREG;
        a->reg = r->num;
        a->size = r->size;
    } else if ((i = asm_param_of(f, name, len, &a->is_alias)) >= 0) {
        a->kind = X64_GPR;
        a->reg = PARAM_REGS[e->convention][i];
        a->param = i;
        // An alias names the register itself and a parameter names the value that arrived in it.
        // Only the value can be lost, so check_params skips aliases, while mark_written counts a
        // write through an alias as a write to the register.
        a->is_param = !a->is_alias;
    } else if ((i = asm_label_find(f, name, len)) >= 0) {
        a->kind = X64_LABEL;
        a->label = i;
    } else if (f->fnref && name && (i = f->fnref(f->fnref_user, name, len)) >= 0) {
        a->kind = X64_FN;
        a->fn = i;
    } else {
        asm_error(f, op->pos, 300,
                  "'%.*s' is not a register, control register, parameter, label or function",
                  int(len), name ? name : "");
        return false;
    }
    return true;
}

// ---- parameters, written registers and modes ----

static bool check_params(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    for (u32 i = 0; i < n; i++) {
        bool named = a[i].is_param && (a[i].kind == X64_GPR || a[i].kind == X64_MEM);
        if (!named) continue;
        i32 reg = PARAM_REGS[e->convention][a[i].param];
        if (!e->f.written[reg]) continue;
        asm_error(&e->f, in->pos, 400,
                  "parameter '%.*s' arrives in %s on %s, which an instruction above overwrites: "
                  "read the parameters before writing their registers",
                  int(a[i].op->name_len), a[i].op->name, REG64_NAMES[reg],
                  CONVENTION_NAMES[e->convention]);
        return false;
    }
    return true;
}

// Marks go by register number, so a write to ecx or cl counts as a write to rcx. A write through a
// parameter's own name is not marked: after add(p, 1) the name p still refers to the register that
// holds the new value.
static void mark_written(AsmX64Encoder *e, const AsmX64Arg *a) {
    if (a->kind == X64_GPR && !a->is_param) e->f.written[a->reg] = 1;
}

static void mark_writes(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    if (n >= 1 && in_list(WRITES_FIRST, in)) mark_written(e, &a[0]);
    for (const X64Implied &w : WRITES_IMPLIED)
        if (asm_mnemonic_is(in, w.name))
            for (u8 i = 0; i < w.count; i++) e->f.written[w.regs[i]] = 1;
    // xchg puts a value into both operands, and lock_xadd leaves the old memory value in its
    // second one.
    if (n >= 2 && (asm_mnemonic_is(in, "xchg") || asm_mnemonic_is(in, "lock_xadd")))
        mark_written(e, &a[1]);
    if (asm_mnemonic_is(in, "call")) {
        // A call may change the caller-saved registers. rsi and rdi are added for convention 1
        // only, because the Windows convention makes the called function preserve them.
        static const u8 clobbered[] = {0, 1, 2, 8, 9, 10, 11};
        for (u8 r : clobbered) e->f.written[r] = 1;
        if (e->convention == 1) e->f.written[6] = e->f.written[7] = 1;
    }
}

// Checks the operands against the blob rules and the mode. It runs for each instruction with the
// current bits, since bits(...) can change the mode in the middle of a blob.
static bool check_modes(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    AsmFrame *f = &e->f;
    for (u32 i = 0; i < n; i++) {
        if (e->blob && a[i].kind == X64_FN) {
            asm_error(f, in->pos, 300, "a code blob may not name a vesk function");
            return false;
        }
        if (e->blob && a[i].kind == X64_GPR && a[i].is_alias) {
            asm_error(f, in->pos, 300, "a code blob may not use arg0-arg3 (it makes no vesk call)");
            return false;
        }
        if (e->bits == 64) continue;
        if (a[i].kind == X64_CR && a[i].reg == 8) {
            asm_error(f, in->pos, 300, "cr8 needs 64-bit code");
            return false;
        }
        // Byte registers 4 to 7 are refused along with r8-r15 because they too need a REX prefix,
        // which exists in 64-bit code only. A parameter has size 0 and may pass; x64_rex reports
        // it if a prefix turns out to be needed.
        if (a[i].kind == X64_GPR &&
            (a[i].size == 8 || a[i].reg >= 8 || (a[i].size == 1 && a[i].reg >= 4))) {
            asm_error(f, in->pos, 300,
                      "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or "
                      "32-bit code");
            return false;
        }
    }
    for (u32 i = 0; i < n; i++) {
        // Labels and bare fs or gs addresses took their address size from the mode in resolve_mem,
        // so only operands with a base register can disagree with it. A 32-bit base in 16-bit code
        // is allowed and gets the 67 prefix.
        if (a[i].kind != X64_MEM || a[i].is_label || a[i].reg < 0) continue;
        const char *msg = nullptr;
        if (e->bits != 64 && a[i].reg >= 8)
            msg = "r8-r15 is not a memory base in 16- or 32-bit code";
        else if (a[i].addr_bits == 16 && e->bits != 16)
            msg = "16-bit addressing (bx, si, di, bp) is only in 16-bit code";
        else if (a[i].addr_bits == 32 && e->bits == 64)
            msg = "a 32-bit register is not a memory base in 64-bit code (use a 64-bit register)";
        else if (a[i].addr_bits == 64 && e->bits != 64)
            msg = "a 64-bit register is not a memory base in 16- or 32-bit code";
        if (msg) {
            asm_error(f, in->pos, 300, "%s", msg);
            return false;
        }
    }
    return true;
}

// ---- directives ----

static void enc_data(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n,
                     i32 size) {
    if (n == 0) return x64_bad(e);
    for (u32 i = 0; i < n && !e->f.error; i++) {
        if (a[i].kind == X64_IMM) {
            i64 v = a[i].imm;
            // An 8-byte item skips the range test because x64_imm_fits limits size 8 to a
            // sign-extended imm32, while dq stores all 64 bits.
            if (size != 8 && !x64_imm_fits(v, size)) {
                asm_error(&e->f, a[i].op->pos, 96, "the value does not fit in %d byte%s", size,
                          size == 1 ? "" : "s");
                return;
            }
            // Lowest byte first: dw(-2) gives FE FF.
            for (i32 b = 0; b < size; b++) asm_put(&e->f, u8(u64(v) >> (8 * b)));
        } else if (a[i].kind == X64_LABEL) {
            if (!e->blob) {
                asm_error(&e->f, a[i].op->pos, 300,
                          "a label as a data value is in a code blob only");
                return;
            }
            x64_fixup(e, true, a[i].label, size, 0, a[i].op->pos);
        } else {
            return x64_bad(e);
        }
    }
}

static void enc_bits(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    if (!e->blob) {
        asm_error(&e->f, in->pos, 300,
                  "bits(...) is only in a code blob (a @bits #bytecode function)");
        return;
    }
    if (n != 1 || a[0].kind != X64_IMM || (a[0].imm != 16 && a[0].imm != 32 && a[0].imm != 64)) {
        asm_error(&e->f, in->pos, 300, "bits(16), bits(32) or bits(64) switches the mode");
        return;
    }
    // Emits nothing; it changes how the following instructions are encoded. The processor's own
    // mode switch has to be done by the code itself.
    e->bits = i32(a[0].imm);
}

// Counts from the start of the code, not from the origin: at length 5, align(4) adds three nops.
// The oom test ends the loop when the code can no longer grow.
static void enc_align(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    if (n != 1 || a[0].kind != X64_IMM || a[0].imm < 1 || a[0].imm > 4096) {
        asm_error(&e->f, in->pos, 300, "align(n) pads with nop to a multiple of n bytes (1..4096)");
        return;
    }
    u32 m = u32(a[0].imm);
    while (e->f.code.len % m && !e->f.code.oom) asm_put(&e->f, 0x90);
}

static void dispatch(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    for (const X64Data &d : DATA)
        if (asm_mnemonic_is(in, d.name)) return enc_data(e, in, a, n, d.bytes);
    if (asm_mnemonic_is(in, "bits")) return enc_bits(e, in, a, n);
    if (asm_mnemonic_is(in, "label")) {
        if (n != 1 || a[0].kind != X64_LABEL) return x64_bad(e);
        // Records the place for resolve_fixups. References encoded earlier and later both work,
        // since neither reads the offset before the end of the run.
        e->f.labels[a[0].label].offset = e->f.code.len;
        return;
    }
    if (asm_mnemonic_is(in, "align")) return enc_align(e, in, a, n);
    if (e->bits != 64 && in_list(ONLY_64, in)) {
        asm_error(&e->f, in->pos, 300,
                  "'%.*s' is a 64-bit instruction: not available in 16- or 32-bit code",
                  int(in->mnemonic_len), in->mnemonic);
        return;
    }
    // Both calls return true once they recognise the mnemonic, even if they then reported bad
    // operands, so a misuse does not also produce the unknown-instruction error.
    if (x64_fixed(e, in, n)) return;
    if (x64_family(e, in, a, n)) return;
    asm_unknown_instruction(&e->f, in, "#bytecode");
}

static void encode(AsmX64Encoder *e, const AstAsmInstr *in) {
    // Set first because the encoding helpers take the position and mnemonic for their messages
    // from here.
    e->instr = in;
    u32 n = in->op_count < 8 ? in->op_count : 8;
    AsmX64Arg args[8];
    for (u32 i = 0; i < n; i++)
        if (!resolve(e, &in->ops[i], &args[i])) return;
    // The parameters are checked before this instruction's own writes are marked, so mov(rcx, p)
    // is accepted when p arrives in rcx. In the opposite order each such instruction would refuse
    // itself.
    if (!check_params(e, in, args, n)) return;
    mark_writes(e, in, args, n);
    if (n && !check_modes(e, in, args, n)) return;
    dispatch(e, in, args, n);
}

// ---- the run ----

static void resolve_fixups(AsmX64Encoder *e) {
    AsmFrame *f = &e->f;
    for (u32 i = 0; i < e->fixup_count; i++) {
        const AsmX64Fixup *x = &e->fixups[i];
        u64 target = f->labels[x->label].offset;
        u64 v;
        if (x->absolute) {
            v = target + u64(e->origin) + u64(x->addend);
            bool ok = x->width == 8 || v <= (u64(1) << (8 * x->width)) - 1;
            if (!ok) {
                asm_error(f, x->pos, 300, "a label's address does not fit the value's width");
                return;
            }
        } else {
            // The processor counts from the end of the instruction, taken here as the end of the
            // field. A jmp at offset 0 has its field at 1, so a label at 10 gives 10 - (1 + 4) =
            // 5. A relative form with bytes after the field would need an addend to make up for
            // them.
            i64 d = i64(target) + x->addend - (i64(x->offset) + x->width);
            bool ok = x->width == 2 ? d >= -32768 && d <= 32767 : d >= INT32_MIN && d <= INT32_MAX;
            if (!ok) {
                asm_error(f, x->pos, 300, "a jump is too far for its displacement");
                return;
            }
            v = u64(d);
        }
        for (i32 b = 0; b < x->width; b++) f->code.bytes[x->offset + b] = u8(v >> (8 * b));
    }
}

// Looks only at the last entry of the instruction list, directives included, so a label after a
// final ret makes run_encode append another ret for that label to land on. An empty function also
// gets its ret this way.
static bool ends_in_return(const AsmFrame *f) {
    if (f->instr_count == 0) return false;
    const AstAsmInstr *last = &f->instrs[f->instr_count - 1];
    return asm_mnemonic_is(last, "ret") || asm_mnemonic_is(last, "jmp") ||
           asm_mnemonic_is(last, "iretq") || asm_mnemonic_is(last, "retfq");
}

// Runs one assembly; null when the encoder cannot be allocated. The caller frees it.
static AsmX64Encoder *run_encode(const AstFn *fn, i32 convention, AsmFnRefFn fnref,
                                 void *fnref_user, DiagFn diag, void *diag_user) {
    // The zeroed memory is the starting state: no fixups and no written registers.
    AsmX64Encoder *e = static_cast<AsmX64Encoder *>(std::calloc(1, sizeof(AsmX64Encoder)));
    if (!e) return nullptr;
    AsmFrame *f = &e->f;
    asm_frame_init(f, fn, fn->asm_instrs, fn->asm_instr_count, 4, fnref, fnref_user, diag,
                   diag_user);
    // Any value but 1 becomes 0, which keeps the index into the two-row convention tables in
    // range.
    e->convention = convention == 1 ? 1 : 0;
    e->blob = fn->asm_bits != 0;
    e->bits = fn->asm_bits ? fn->asm_bits : 64;
    e->origin = fn->asm_has_org ? fn->asm_org : 0;
    // Runs before encoding so that a jump to a label further down already finds its name; the
    // offsets are filled in as dispatch reaches each label.
    asm_label_prepass(f, is_register_name);
    for (u32 i = 0; i < f->instr_count && !f->error; i++) encode(e, &f->instrs[i]);
    if (!f->error && !e->blob && !ends_in_return(f)) asm_put(f, 0xc3);
    // Must come before the fixups: when memory ran out, a fixup's offset may lie past the bytes
    // that were stored.
    if (f->code.oom) asm_error(f, fn->pos, 300, "out of memory encoding the function");
    if (!f->error) resolve_fixups(e);
    return e;
}

static void free_encoder(AsmX64Encoder *e) {
    asm_frame_free(&e->f);
    std::free(e);
}

bool asm_x64_encode(Arena *arena, AstFn *fn, i32 convention, AsmFnRefFn fnref, void *fnref_user,
                    u8 **out_bytes, u32 *out_len, u64 **out_refs, u32 *out_ref_count,
                    DiagFn diag, void *diag_user) {
    asm_clear_outputs(out_bytes, out_len, out_refs, out_ref_count);
    if (!fn) return false;
    AsmX64Encoder *e = run_encode(fn, convention, fnref, fnref_user, diag, diag_user);
    if (!e) return false;
    bool ok = !e->f.error &&
              asm_copy_outputs(&e->f, arena, 0, out_bytes, out_len, out_refs, out_ref_count);
    free_encoder(e);
    return ok;
}

// Assembles the function once per convention and discards the result, because a parameter may be
// overwritten too early under only one of them. It stops at the first failure, so the second pass
// does not report the same error again.
bool asm_x64_check(AstFn *fn, AsmFnRefFn fnref, void *fnref_user, DiagFn diag, void *diag_user) {
    for (i32 convention = 0; convention < 2; convention++)
        if (!asm_x64_encode(nullptr, fn, convention, fnref, fnref_user, nullptr, nullptr,
                            nullptr, nullptr, diag, diag_user))
            return false;
    return true;
}

// Assembles the whole blob, since a label's offset depends on the length of everything before it.
// The offset counts from the start of the code without the origin. An unknown name still returns
// true, with all bits of the offset set; false means the assembly itself failed.
bool asm_x64_blob_label_offset(AstFn *fn, const char *name, u32 len, u64 *out_offset,
                               DiagFn diag, void *diag_user) {
    if (!fn) return false;
    AsmX64Encoder *e = run_encode(fn, 0, nullptr, nullptr, diag, diag_user);
    if (!e) return false;
    bool ok = !e->f.error;
    if (ok && out_offset) {
        i32 l = asm_label_find(&e->f, name, len);
        *out_offset = l >= 0 ? e->f.labels[l].offset : ~u64(0);
    }
    free_encoder(e);
    return ok;
}
