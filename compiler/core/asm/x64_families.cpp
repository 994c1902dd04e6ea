// The x86-64 instructions: fixed byte sequences and the families that take operands.
#include <cstring>

#include "asm/x64.h"

// Encodes the individual x86-64 instructions from operands that are already resolved. A mnemonic
// is looked up either among fixed byte sequences, which take no operands, or among families, where
// a table row supplies the opcode or ModRM digit and a shared routine picks the form from the
// operand kinds and sizes. Both entry points return true for a mnemonic they recognise, even after
// reporting an error, and false leaves the code untouched. The routines append straight to the
// encoder's code, so prefixes, REX, opcode, ModRM and immediate must be produced in that order.
struct X64Fixed {
    const char *name;
    u8 len;
    u8 bytes[3];
};

// Where a sequence has both F3 and 48, as in rep_movsq, the 48 comes second because REX must stand
// directly before the opcode. pushfq and popfq need no 48, as they work on 64 bits by default in
// 64-bit code.
static const X64Fixed FIXED[33] = {
    {"cli", 1, {0xfa}},
    {"sti", 1, {0xfb}},
    {"hlt", 1, {0xf4}},
    {"pause", 2, {0xf3, 0x90}},
    {"nop", 1, {0x90}},
    {"int3", 1, {0xcc}},
    {"ud2", 2, {0x0f, 0x0b}},
    {"cpuid", 2, {0x0f, 0xa2}},
    {"rdtsc", 2, {0x0f, 0x31}},
    {"rdmsr", 2, {0x0f, 0x32}},
    {"wrmsr", 2, {0x0f, 0x30}},
    {"swapgs", 3, {0x0f, 0x01, 0xf8}},
    {"wbinvd", 2, {0x0f, 0x09}},
    {"monitor", 3, {0x0f, 0x01, 0xc8}},
    {"mwait", 3, {0x0f, 0x01, 0xc9}},
    {"mfence", 3, {0x0f, 0xae, 0xf0}},
    {"lfence", 3, {0x0f, 0xae, 0xe8}},
    {"sfence", 3, {0x0f, 0xae, 0xf8}},
    {"ret", 1, {0xc3}},
    {"iretq", 2, {0x48, 0xcf}},
    {"retfq", 2, {0x48, 0xcb}},
    {"cld", 1, {0xfc}},
    {"std", 1, {0xfd}},
    {"syscall", 2, {0x0f, 0x05}},
    {"sysretq", 3, {0x48, 0x0f, 0x07}},
    {"stac", 3, {0x0f, 0x01, 0xcb}},
    {"clac", 3, {0x0f, 0x01, 0xca}},
    {"pushfq", 1, {0x9c}},
    {"popfq", 1, {0x9d}},
    {"rep_movsb", 2, {0xf3, 0xa4}},
    {"rep_stosb", 2, {0xf3, 0xaa}},
    {"rep_movsq", 3, {0xf3, 0x48, 0xa5}},
    {"rep_stosq", 3, {0xf3, 0x48, 0xab}},
};

// The digit goes into the reg field of ModRM, where it selects the operation for opcodes that
// several instructions share.
struct X64Digit {
    const char *name;
    u8 digit;
};

// For this group the digit also gives the opcodes of the register and memory forms, which start at
// digit * 8: sub is 5, so its forms are 28 to 2B. Digits 2 and 3 are adc and sbb, which have no
// row.
static const X64Digit ALU[] = {
    {"add", 0}, {"or", 1}, {"and", 4}, {"sub", 5}, {"xor", 6}, {"cmp", 7},
};
static const X64Digit SHIFT[] = {{"shl", 4}, {"shr", 5}, {"sar", 7}};

struct X64Unary {
    const char *name;
    u8 digit;
    u8 op8;
    u8 op;
};
static const X64Unary UNARY[] = {
    {"inc", 0, 0xfe, 0xff}, {"dec", 1, 0xfe, 0xff}, {"not", 2, 0xf6, 0xf7}, {"neg", 3, 0xf6, 0xf7}};

// cond is the processor's condition code, added to 80 in the second opcode byte. Several names
// share a code because they test the same flags, as jb, jc and jnae do.
struct X64Cond {
    const char *name;
    u8 cond;
};
static const X64Cond JCC[26] = {
    {"jo", 0x0},   {"jno", 0x1}, {"jb", 0x2},   {"jc", 0x2},   {"jnae", 0x2}, {"jae", 0x3},
    {"jnb", 0x3},  {"jnc", 0x3}, {"je", 0x4},   {"jz", 0x4},   {"jne", 0x5},  {"jnz", 0x5},
    {"jbe", 0x6},  {"jna", 0x6}, {"ja", 0x7},   {"jnbe", 0x7}, {"js", 0x8},   {"jns", 0x9},
    {"jl", 0xc},   {"jnge", 0xc}, {"jge", 0xd}, {"jnl", 0xd},  {"jle", 0xe},  {"jng", 0xe},
    {"jg", 0xf},   {"jnle", 0xf},
};

struct X64MemSys {
    const char *name;
    u8 op2;    // the byte after 0F
    u8 digit;
    // Sets REX.W, which selects the 64-bit layout of fxsave and fxrstor.
    u8 rex_w;
    // Puts 66 before the opcode; it is all that separates clflushopt from clflush.
    u8 p66;
};
static const X64MemSys MEMSYS[] = {
    {"lgdt", 0x01, 2, 0, 0},   {"lidt", 0x01, 3, 0, 0},    {"invlpg", 0x01, 7, 0, 0},
    {"fxsave", 0xae, 0, 1, 0}, {"fxrstor", 0xae, 1, 1, 0}, {"clflush", 0xae, 7, 0, 0},
    {"clflushopt", 0xae, 7, 0, 1},
};

// Works on any table whose rows have a name, and returns the matching row or null.
template <typename T, size_t N>
static const T *find(const T (&table)[N], const AstAsmInstr *in) {
    for (const T &t : table)
        if (asm_mnemonic_is(in, t.name)) return &t;
    return nullptr;
}

static bool is_gpr(const AsmX64Arg *a) { return a->kind == X64_GPR; }

// The value an immediate has in an operand of size bytes, sign-extended.
static i64 cut_to(i64 v, i32 size) {
    if (size == 1) return i8(v);
    if (size == 2) return i16(v);
    if (size == 4) return i32(v);
    return v;
}

static void immediate_too_big(AsmX64Encoder *e) {
    asm_error(&e->f, e->instr->pos, 300, "'%.*s': the immediate does not fit",
              int(e->instr->mnemonic_len), e->instr->mnemonic);
}

// These instructions take no operands, and one given any is reported, yet the result is still true
// so that dispatch looks no further.
bool x64_fixed(AsmX64Encoder *e, const AstAsmInstr *in, u32 n) {
    const X64Fixed *x = find(FIXED, in);
    if (!x) return false;
    if (n) {
        x64_bad(e);
        return true;
    }
    for (u8 i = 0; i < x->len; i++) asm_put(&e->f, x->bytes[i]);
    return true;
}

// ---- mov ----

static void mov_cr(AsmX64Encoder *e, u8 op, const AsmX64Arg *cr, const AsmX64Arg *r) {
    // Moves to and from control registers have one width per mode, so there is no size prefix and
    // no REX.W. A parameter counts as 8 bytes and is therefore refused outside 64-bit code.
    if (x64_reg_size(r) != (e->bits == 64 ? 8 : 4)) return x64_bad(e);
    // REX.R is what reaches cr8: mov(cr8, rax) becomes 44 0F 22 C0.
    x64_rex(e, false, cr->reg, r->reg, false);
    asm_put(&e->f, 0x0f);
    asm_put(&e->f, op);
    asm_put(&e->f, u8(0xc0 | (cr->reg & 7) << 3 | (r->reg & 7)));
}

static void mov_sreg(AsmX64Encoder *e, u8 op, const AsmX64Arg *sreg, const AsmX64Arg *r) {
    i32 size = x64_reg_size(r);
    // cs is register 1 and cannot be loaded with mov (opcode 8E); the processor rejects it as an
    // invalid instruction. Reading cs is allowed.
    if (size == 1 || (op == 0x8e && sreg->reg == 1)) return x64_bad(e);
    // The operand-size prefix also for sreg to register: without it a 2-byte destination
    // would take the selector zero-extended into the whole 4-byte register (and a 4-byte
    // one in 16-bit code only its low half).
    x64_opsize_prefix(e, size);
    x64_rex(e, size == 8, 0, r->reg, false);
    asm_put(&e->f, op);
    asm_put(&e->f, u8(0xc0 | sreg->reg << 3 | (r->reg & 7)));
}

// Writes the label's absolute address, origin included, as an immediate as wide as the register.
// The value is unknown until the end of the run, so an 8-byte register always gets the full 8-byte
// immediate, and a narrower one that cannot hold the address is refused in resolve_fixups.
static void mov_label(AsmX64Encoder *e, const AsmX64Arg *d, const AsmX64Arg *l) {
    if (!e->blob) {
        asm_error(&e->f, e->instr->pos, 300, "a label as a value is in a code blob only");
        return;
    }
    i32 size = x64_reg_size(d);
    x64_opsize_prefix(e, size);
    x64_rex(e, size == 8, 0, d->reg, x64_low_byte_rex(d, size));
    asm_put(&e->f, u8((size == 1 ? 0xb0 : 0xb8) + (d->reg & 7)));
    x64_fixup(e, true, l->label, size, 0, e->instr->pos);
}

static void mov_imm(AsmX64Encoder *e, const AsmX64Arg *d, i64 v) {
    i32 size = x64_reg_size(d);
    // Size 8 is left out because any 64-bit value can be loaded, through the long form below.
    if (size != 8 && !x64_imm_fits(v, size)) {
        asm_error(&e->f, e->instr->pos, 300, "'%.*s': the immediate does not fit the register",
                  int(e->instr->mnemonic_len), e->instr->mnemonic);
        return;
    }
    if (size == 8) {
        x64_rex(e, true, 0, d->reg, false);
        // C7 takes an imm32 and sign-extends it. -1 fits and gives 48 C7 C0 FF FF FF FF for rax,
        // but 0xFFFFFFFF would turn into -1, so it takes the B8 form with all eight bytes.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            asm_put(&e->f, 0xc7);
            asm_put(&e->f, u8(0xc0 | (d->reg & 7)));
            asm_put32(&e->f, u32(v));
        } else {
            asm_put(&e->f, u8(0xb8 + (d->reg & 7)));
            asm_put64(&e->f, u64(v));
        }
        return;
    }
    x64_opsize_prefix(e, size);
    x64_rex(e, false, 0, d->reg, x64_low_byte_rex(d, size));
    // The register number is part of the opcode here, so there is no ModRM byte; its bit 3 went
    // into REX above.
    asm_put(&e->f, u8((size == 1 ? 0xb0 : 0xb8) + (d->reg & 7)));
    x64_imm_of_size(e, v, size);
}

// Picks the form from the kinds of the two operands. A memory operand carries no size, so the
// register on the other side decides the width of the access, with 8 bytes for a parameter.
static void enc_mov(AsmX64Encoder *e, const AsmX64Arg *a, u32 n) {
    if (n != 2) return x64_bad(e);
    const AsmX64Arg *d = &a[0], *s = &a[1];
    if (d->kind == X64_CR && is_gpr(s)) return mov_cr(e, 0x22, d, s);
    if (is_gpr(d) && s->kind == X64_CR) return mov_cr(e, 0x20, s, d);
    if (d->kind == X64_SREG && is_gpr(s)) return mov_sreg(e, 0x8e, d, s);
    if (is_gpr(d) && s->kind == X64_SREG) return mov_sreg(e, 0x8c, s, d);
    if (is_gpr(d) && is_gpr(s)) {
        i32 size = x64_pair_size(e, d, s);
        if (!size) return;
        // Either operand can be spl, bpl, sil or dil. In mov(al, dil) the bare number 7 would mean
        // bh, so the prefix is forced even though no REX bit is set.
        bool force = x64_low_byte_rex(d, size) || x64_low_byte_rex(s, size);
        return x64_enc_rm(e, size, 0x88, 0x89, s->reg, force, d, false);
    }
    if (is_gpr(d) && s->kind == X64_MEM) {
        i32 size = x64_reg_size(d);
        return x64_enc_rm(e, size, 0x8a, 0x8b, d->reg, x64_low_byte_rex(d, size), s, false);
    }
    if (d->kind == X64_MEM && is_gpr(s)) {
        i32 size = x64_reg_size(s);
        return x64_enc_rm(e, size, 0x88, 0x89, s->reg, x64_low_byte_rex(s, size), d, false);
    }
    if (is_gpr(d) && s->kind == X64_LABEL) return mov_label(e, d, s);
    if (is_gpr(d) && s->kind == X64_IMM) return mov_imm(e, d, s->imm);
    // Neither operand tells how many bytes to store, so this gets its own message in place of the
    // general one.
    if (d->kind == X64_MEM && s->kind == X64_IMM) {
        asm_error(&e->f, e->instr->pos, 300,
                  "'%.*s': a store of an immediate has no size; move it to a register first",
                  int(e->instr->mnemonic_len), e->instr->mnemonic);
        return;
    }
    x64_bad(e);
}

// ---- lea ----

static void enc_lea(AsmX64Encoder *e, const AsmX64Arg *a, u32 n) {
    if (n != 2 || !is_gpr(&a[0])) return x64_bad(e);
    const AsmX64Arg *d = &a[0], *s = &a[1];
    i32 size = x64_reg_size(d);
    // lea has no byte form. That is also why the calls below never need to force a REX prefix.
    if (size == 1) return x64_bad(e);
    if (s->kind == X64_MEM) {
        // lea computes an address without its segment, so an fs or gs override would have no
        // effect on the result. A label is written as a plain operand, not in brackets.
        if (s->is_label || s->seg) return x64_bad(e);
        return x64_enc_rm(e, size, 0x8d, 0x8d, d->reg, false, s, false);
    }
    if (s->kind != X64_FN && s->kind != X64_LABEL) return x64_bad(e);
    // A label's run address: RIP-relative in 64-bit code; in 16- and 32-bit code there is no
    // RIP-relative form, so the field holds the absolute address (origin included), as a
    // [label] memory operand does in that mode. A 2-byte register in 32-bit code takes a
    // 16-bit address (67), so that an address it cannot hold is refused instead of cut.
    i32 addr_bits = s->kind == X64_LABEL && e->bits == 32 && size == 2 ? 16 : e->bits;
    // lea(ax, label) in 32-bit code becomes 67 66 8D 06 and a two-byte address. The fixup is then
    // two bytes wide, so resolve_fixups reports an address above 65535.
    if (addr_bits != e->bits) asm_put(&e->f, 0x67);
    x64_opsize_prefix(e, size);
    x64_rex(e, size == 8, d->reg, 0, false);
    asm_put(&e->f, 0x8d);
    u8 reg = u8((d->reg & 7) << 3);
    // A function reference is always RIP-relative. This is reached in 64-bit code only:
    // check_modes refuses functions in a blob, and outside a blob the mode cannot change.
    if (s->kind == X64_FN) {
        asm_put(&e->f, reg | 5);
        return x64_rel32_fn(e, s->fn);
    }
    if (addr_bits == 64) {
        asm_put(&e->f, reg | 5);
        x64_fixup(e, false, s->label, 4, 0, e->instr->pos);
    } else if (addr_bits == 32) {
        asm_put(&e->f, reg | 5);
        x64_fixup(e, true, s->label, 4, 0, e->instr->pos);
    } else {
        asm_put(&e->f, reg | 6);
        x64_fixup(e, true, s->label, 2, 0, e->instr->pos);
    }
}

// ---- push, pop ----

static void enc_push_pop(AsmX64Encoder *e, bool push, const AsmX64Arg *a, u32 n) {
    if (n != 1) return x64_bad(e);
    if (push && a[0].kind == X64_IMM) {
        // 16-bit code pushes two bytes, so both readings of a 16-bit value are accepted. Elsewhere
        // the immediate is a sign-extended imm32, and in 64-bit code 0xFFFFFFFF would push another
        // value, so the range is signed.
        i64 v = a[0].imm;
        bool ok = e->bits == 16 ? v >= -32768 && v <= 65535 : v >= INT32_MIN && v <= INT32_MAX;
        if (!ok) return immediate_too_big(e);
        // 6A sign-extends its byte. 65535 in 16-bit code is not taken as -1 here; it gets the
        // longer 68 FF FF.
        if (x64_fits_i8(v)) {
            asm_put(&e->f, 0x6a);
            asm_put(&e->f, u8(v));
        } else {
            asm_put(&e->f, 0x68);
            x64_imm_of_size(e, v, e->bits == 16 ? 2 : 4);
        }
        return;
    }
    if (!is_gpr(&a[0])) return x64_bad(e);
    i32 size = a[0].size;
    // 64-bit code can push only whole 8-byte registers here, where size 0 is a parameter or alias.
    // The other modes take 2 or 4 bytes, with 66 added for the width that is not the mode's own.
    if (e->bits == 64 ? size != 8 && size != 0 : size != 2 && size != 4) return x64_bad(e);
    x64_opsize_prefix(e, size ? size : 8);
    // W stays clear because push and pop are 64-bit by default in 64-bit code; the prefix only
    // serves r8-r15, as in push(r12), which is 41 54.
    x64_rex(e, false, 0, a[0].reg, false);
    asm_put(&e->f, u8((push ? 0x50 : 0x58) + (a[0].reg & 7)));
}

// ---- ALU, test ----

// The register-register and register-memory forms shared by the ALU group and test:
// op8/op take the source register in the reg field and the destination as r/m.
static bool enc_pair_to_rm(AsmX64Encoder *e, u8 op8, u8 op, const AsmX64Arg *d,
                           const AsmX64Arg *s) {
    if (!is_gpr(s) || (!is_gpr(d) && d->kind != X64_MEM)) return false;
    // With a memory destination the source alone fixes the width.
    i32 size = is_gpr(d) ? x64_pair_size(e, d, s) : x64_reg_size(s);
    if (!size) return true;
    bool force = x64_low_byte_rex(d, size) || x64_low_byte_rex(s, size);
    x64_enc_rm(e, size, op8, op, s->reg, force, d, false);
    return true;
}

static void enc_alu(AsmX64Encoder *e, u8 digit, const AsmX64Arg *a, u32 n) {
    if (n != 2) return x64_bad(e);
    const AsmX64Arg *d = &a[0], *s = &a[1];
    // The row of eight opcodes for an operation starts at digit * 8; the first two store into r/m
    // and the next two load from it. For cmp they are 38, 39, 3A and 3B.
    if (enc_pair_to_rm(e, u8(digit * 8), u8(digit * 8 + 1), d, s)) return;
    if (is_gpr(d) && s->kind == X64_MEM) {
        i32 size = x64_reg_size(d);
        return x64_enc_rm(e, size, u8(digit * 8 + 2), u8(digit * 8 + 3), d->reg,
                          x64_low_byte_rex(d, size), s, false);
    }
    if (!is_gpr(d) || s->kind != X64_IMM) return x64_bad(e);
    i32 size = x64_reg_size(d);
    // Checked before any byte is put out, because the cuts to 8, 16 or 32 bits below do not report
    // a loss.
    if (!x64_imm_fits(s->imm, size)) return immediate_too_big(e);
    bool force = x64_low_byte_rex(d, size);
    if (size == 1) {
        x64_enc_rm(e, 1, 0x80, 0x80, digit, force, d, false);
        asm_put(&e->f, u8(s->imm));
    } else if (x64_fits_i8(cut_to(s->imm, size))) {
        // 83 sign-extends one byte to the operand size, so the test uses the value as the register
        // sees it. and(ax, 65535) is and with -1 in 16 bits and shrinks to 66 83 E0 FF, while
        // add(rax, 128) needs the long form, since the byte 80 would mean -128.
        x64_enc_rm(e, size, 0x83, 0x83, digit, false, d, false);
        asm_put(&e->f, u8(s->imm));
    } else {
        x64_enc_rm(e, size, 0x81, 0x81, digit, false, d, false);
        x64_imm_of_size(e, s->imm, size);
    }
}

// test only sets flags and gives the same result with its operands swapped, so there is no
// separate opcode for loading from memory. Memory is accepted as the first operand only.
static void enc_test(AsmX64Encoder *e, const AsmX64Arg *a, u32 n) {
    if (n != 2) return x64_bad(e);
    const AsmX64Arg *d = &a[0], *s = &a[1];
    if (enc_pair_to_rm(e, 0x84, 0x85, d, s)) return;
    if (!is_gpr(d) || s->kind != X64_IMM) return x64_bad(e);
    i32 size = x64_reg_size(d);
    if (!x64_imm_fits(s->imm, size)) return immediate_too_big(e);
    // Unlike the ALU group, test has no form with a sign-extended byte, so the immediate is always
    // written at the operand's size, with four bytes for size 8.
    x64_enc_rm(e, size, 0xf6, 0xf7, 0, x64_low_byte_rex(d, size), d, false);
    x64_imm_of_size(e, s->imm, size);
}

// ---- shifts, unary ----

static void enc_shift(AsmX64Encoder *e, u8 digit, const AsmX64Arg *a, u32 n) {
    if (n != 2 || !is_gpr(&a[0])) return x64_bad(e);
    const AsmX64Arg *d = &a[0], *s = &a[1];
    i32 size = x64_reg_size(d);
    bool force = x64_low_byte_rex(d, size);
    // A count of one has its own opcode without an immediate byte.
    if (s->kind == X64_IMM && s->imm == 1)
        return x64_enc_rm(e, size, 0xd0, 0xd1, digit, force, d, false);
    // Only cl can hold a variable count, and it must be written as cl. A parameter has size 0 and
    // is refused even when it arrives in rcx.
    if (is_gpr(s) && s->reg == 1 && s->size == 1)
        return x64_enc_rm(e, size, 0xd2, 0xd3, digit, force, d, false);
    // The processor masks larger counts, so shl(eax, 32) would leave eax unchanged; counts from 0
    // to one less than the width in bits are accepted, up to 31 for eax.
    if (s->kind == X64_IMM && s->imm >= 0 && s->imm < 8 * size) {
        x64_enc_rm(e, size, 0xc0, 0xc1, digit, force, d, false);
        asm_put(&e->f, u8(s->imm));
        return;
    }
    x64_bad(e);
}

// inc and dec use the ModRM form in every mode, because their one-byte opcodes 40 to 4F are the
// REX prefixes in 64-bit code.
static void enc_unary(AsmX64Encoder *e, const X64Unary *u, const AsmX64Arg *a, u32 n) {
    if (n != 1 || !is_gpr(&a[0])) return x64_bad(e);
    i32 size = x64_reg_size(&a[0]);
    x64_enc_rm(e, size, u->op8, u->op, u->digit, x64_low_byte_rex(&a[0], size), &a[0], false);
}

static void enc_rdrand(AsmX64Encoder *e, u8 digit, const AsmX64Arg *a, u32 n) {
    if (n != 1 || !is_gpr(&a[0])) return x64_bad(e);
    i32 size = x64_reg_size(&a[0]);
    // The instruction fills 16, 32 or 64 bits and has no byte form.
    if (size == 1) return x64_bad(e);
    x64_enc_rm(e, size, 0xc7, 0xc7, digit, false, &a[0], true);
}

// ---- jumps and calls ----

static void enc_far_jump(AsmX64Encoder *e, bool long_form, const AsmX64Arg *a, u32 n) {
    if (!e->blob) {
        asm_error(&e->f, e->instr->pos, 300, "a far jump (ljmp/ljmpl) is in a code blob only");
        return;
    }
    if (e->bits == 64) {
        asm_error(&e->f, e->instr->pos, 300, "ljmp/ljmpl is not available in 64-bit code");
        return;
    }
    if (n != 2 || a[0].kind != X64_IMM || a[1].kind != X64_LABEL) return x64_bad(e);
    if (a[0].imm < 0 || a[0].imm > 65535) {
        asm_error(&e->f, e->instr->pos, 300, "a far jump's selector is a 16-bit value");
        return;
    }
    // ljmpl in 16-bit code carries a 32-bit offset, which needs 66: ljmpl(8, label) becomes 66 EA,
    // four address bytes, 08 00. In 32-bit code the offset has four bytes anyway, so both names
    // give the same encoding.
    if (long_form && e->bits == 16) asm_put(&e->f, 0x66);
    asm_put(&e->f, 0xea);
    x64_fixup(e, true, a[1].label, !long_form && e->bits == 16 ? 2 : 4, 0, e->instr->pos);
    asm_put16(&e->f, u16(a[0].imm));
}

// Always uses the near displacement and never the one-byte short form. An instruction's length
// therefore does not depend on the distance to its label, and the label offsets are final after a
// single pass.
static void rel_label(AsmX64Encoder *e, i32 label) {
    x64_fixup(e, false, label, e->bits == 16 ? 2 : 4, 0, e->instr->pos);
}

static void enc_jmp_call(AsmX64Encoder *e, bool call, const AsmX64Arg *a, u32 n) {
    if (n != 1) return x64_bad(e);
    const AsmX64Arg *t = &a[0];
    // Only jmp takes a label; a call to one falls through to the register test and is refused.
    if (t->kind == X64_LABEL && !call) {
        asm_put(&e->f, 0xe9);
        return rel_label(e, t->label);
    }
    if (t->kind == X64_FN) {
        asm_put(&e->f, call ? 0xe8 : 0xe9);
        return x64_rel32_fn(e, t->fn);
    }
    // An indirect jump or call uses a register as wide as the mode's addresses. No REX.W is needed
    // for 64 bits, so call(rax) is FF D0 and jmp(r11) is 41 FF E3.
    if (!is_gpr(t) || x64_reg_size(t) != e->bits / 8) return x64_bad(e);
    x64_rex(e, false, 0, t->reg, false);
    asm_put(&e->f, 0xff);
    asm_put(&e->f, u8((call ? 0xd0 : 0xe0) | (t->reg & 7)));
}

// The near form is 0F and 80 plus the condition: je has condition 4 and starts with 0F 84.
static void enc_jcc(AsmX64Encoder *e, u8 cond, const AsmX64Arg *a, u32 n) {
    if (n != 1 || a[0].kind != X64_LABEL) return x64_bad(e);
    asm_put(&e->f, 0x0f);
    asm_put(&e->f, u8(0x80 + cond));
    rel_label(e, a[0].label);
}

// ---- ports ----

static void enc_port(AsmX64Encoder *e, bool in, const AsmX64Arg *a, u32 n) {
    if (n != 2) return x64_bad(e);
    // in names the accumulator first and out names it second, as the destination comes first in
    // both. After this swap the checks are the same for the two.
    const AsmX64Arg *acc = in ? &a[0] : &a[1];
    const AsmX64Arg *port = in ? &a[1] : &a[0];
    // Only al, ax and eax can carry port data. The size must come from the register's own name, so
    // a parameter or alias with size 0 is refused.
    if (!is_gpr(acc) || acc->reg != 0 || (acc->size != 1 && acc->size != 2 && acc->size != 4))
        return x64_bad(e);
    bool dx = is_gpr(port) && port->reg == 2 && port->size == 2;
    // The immediate form holds the port in one byte, so ports above 255 have to go through dx.
    bool imm = port->kind == X64_IMM && port->imm >= 0 && port->imm <= 255;
    if (!dx && !imm) {
        asm_error(&e->f, e->instr->pos, 300,
                  "'%.*s': the port is dx or an 8-bit immediate (mov(dx, port) first)",
                  int(e->instr->mnemonic_len), e->instr->mnemonic);
        return;
    }
    x64_opsize_prefix(e, acc->size);
    // Each opcode pair has the byte form first and the wider form one above it; 66 chooses between
    // ax and eax. out(128, al) becomes E6 80.
    u8 wide = acc->size == 1 ? 0 : 1;
    if (dx) {
        asm_put(&e->f, u8((in ? 0xec : 0xee) + wide));
    } else {
        asm_put(&e->f, u8((in ? 0xe4 : 0xe6) + wide));
        asm_put(&e->f, u8(port->imm));
    }
}

// ---- system, exchange, locked ----

static void enc_memsys(AsmX64Encoder *e, const X64MemSys *m, const AsmX64Arg *a, u32 n) {
    if (n != 1 || a[0].kind != X64_MEM || a[0].seg) return x64_bad(e);
    const AsmX64Arg *mem = &a[0];
    x64_mem_prefix(e, mem);
    // In 16-bit code lgdt and lidt load only 24 bits of the table's base address unless 66 asks
    // for all 32. Digit 7 of the same opcode is invlpg, which has no operand size and is left out.
    if (m->p66 || (m->op2 == 0x01 && m->digit != 7 && e->bits == 16)) asm_put(&e->f, 0x66);
    x64_rex(e, m->rex_w, 0, x64_rm_number(mem), false);
    asm_put(&e->f, 0x0f);
    asm_put(&e->f, m->op2);
    x64_emit_modrm(e, m->digit, mem);
}

static void enc_xchg(AsmX64Encoder *e, const AsmX64Arg *a, u32 n) {
    if (n != 2) return x64_bad(e);
    if (is_gpr(&a[0]) && is_gpr(&a[1])) {
        i32 size = x64_pair_size(e, &a[0], &a[1]);
        if (!size) return;
        bool force = x64_low_byte_rex(&a[0], size) || x64_low_byte_rex(&a[1], size);
        // An exchange is symmetric, so either register may go in the reg field, and with memory
        // the two operands may be written in either order.
        return x64_enc_rm(e, size, 0x86, 0x87, a[0].reg, force, &a[1], false);
    }
    const AsmX64Arg *r = is_gpr(&a[0]) ? &a[0] : &a[1];
    const AsmX64Arg *m = is_gpr(&a[0]) ? &a[1] : &a[0];
    if (!is_gpr(r) || m->kind != X64_MEM) return x64_bad(e);
    i32 size = x64_reg_size(r);
    x64_enc_rm(e, size, 0x86, 0x87, r->reg, x64_low_byte_rex(r, size), m, false);
}

// The destination must be memory, because the processor rejects a lock prefix on a register
// destination. The opcode for wider operands is one above op8: B0 and B1 for lock_cmpxchg, C0 and
// C1 for lock_xadd, each after 0F.
static void enc_locked(AsmX64Encoder *e, u8 op8, const AsmX64Arg *a, u32 n) {
    if (n != 2 || a[0].kind != X64_MEM || !is_gpr(&a[1])) return x64_bad(e);
    i32 size = x64_reg_size(&a[1]);
    x64_enc_rm(e, size, op8, u8(op8 + 1), a[1].reg, x64_low_byte_rex(&a[1], size), &a[0], true,
               true);
}

static void enc_ltr(AsmX64Encoder *e, const AsmX64Arg *a, u32 n) {
    // The selector is 16 bits wide whatever the mode, so no size prefix is written; size 0 lets a
    // parameter through, of which the low 16 bits are used.
    if (n != 1 || !is_gpr(&a[0]) || (a[0].size != 2 && a[0].size != 0)) return x64_bad(e);
    x64_rex(e, false, 0, a[0].reg, false);
    asm_put(&e->f, 0x0f);
    asm_put(&e->f, 0x00);
    // D8 is the register form C0 with digit 3 in the reg field.
    asm_put(&e->f, u8(0xd8 | (a[0].reg & 7)));
}

// Chooses the routine by mnemonic and passes on what separates the members of a family. A new
// instruction that writes registers also needs an entry in the tables mark_writes reads, and one
// limited to 64-bit code needs one in ONLY_64.
bool x64_family(AsmX64Encoder *e, const AstAsmInstr *in, const AsmX64Arg *a, u32 n) {
    const X64Digit *d;
    const X64Unary *u;
    const X64Cond *c;
    const X64MemSys *m;
    if (asm_mnemonic_is(in, "mov")) {
        enc_mov(e, a, n);
    } else if (asm_mnemonic_is(in, "lea")) {
        enc_lea(e, a, n);
    } else if (asm_mnemonic_is(in, "push") || asm_mnemonic_is(in, "pop")) {
        enc_push_pop(e, asm_mnemonic_is(in, "push"), a, n);
    } else if ((d = find(ALU, in))) {
        enc_alu(e, d->digit, a, n);
    } else if (asm_mnemonic_is(in, "test")) {
        enc_test(e, a, n);
    } else if ((d = find(SHIFT, in))) {
        enc_shift(e, d->digit, a, n);
    } else if ((u = find(UNARY, in))) {
        enc_unary(e, u, a, n);
    } else if (asm_mnemonic_is(in, "rdrand") || asm_mnemonic_is(in, "rdseed")) {
        enc_rdrand(e, asm_mnemonic_is(in, "rdrand") ? 6 : 7, a, n);
    } else if (asm_mnemonic_is(in, "ljmp") || asm_mnemonic_is(in, "ljmpl")) {
        enc_far_jump(e, asm_mnemonic_is(in, "ljmpl"), a, n);
    } else if (asm_mnemonic_is(in, "jmp") || asm_mnemonic_is(in, "call")) {
        enc_jmp_call(e, asm_mnemonic_is(in, "call"), a, n);
    } else if ((c = find(JCC, in))) {
        enc_jcc(e, c->cond, a, n);
    } else if (asm_mnemonic_is(in, "in") || asm_mnemonic_is(in, "out")) {
        enc_port(e, asm_mnemonic_is(in, "in"), a, n);
    } else if ((m = find(MEMSYS, in))) {
        enc_memsys(e, m, a, n);
    } else if (asm_mnemonic_is(in, "xchg")) {
        enc_xchg(e, a, n);
    } else if (asm_mnemonic_is(in, "lock_cmpxchg") || asm_mnemonic_is(in, "lock_xadd")) {
        enc_locked(e, asm_mnemonic_is(in, "lock_cmpxchg") ? 0xb0 : 0xc0, a, n);
    } else if (asm_mnemonic_is(in, "ltr")) {
        enc_ltr(e, a, n);
    } else {
        return false;
    }
    return true;
}
