// AArch64 loads and stores: single registers in every addressing form, pairs, and the
// exclusive and acquire/release forms.
#include <cstring>

#include "asm/a64.h"

namespace a64 {

namespace {

// Matched by whole name. The longest entries have six characters, which fits the eight-byte buffer
// in enc_ldst().
const char *const LDST_NAMES[] = {
    "ldr",  "str",  "ldrb",  "strb",  "ldrh",  "strh",  "ldrsb",  "ldrsh",  "ldrsw",
    "ldur", "stur", "ldurb", "sturb", "ldurh", "sturh", "ldursb", "ldursh", "ldursw",
};

// One exclusive or acquire/release form. size is the base-2 logarithm of the bytes accessed, bits
// are merged into the opcode as they stand, and status is 1 when a status register comes first,
// which makes it the index of the data register too.
struct Excl {
    const char *name;
    i32 size;  // -1: by Rt
    u32 status;
    u32 bits;
};

// In bits, 0x400000 marks a load, 0x8000 acquire or release ordering, and 0x800000 the ordered
// forms that are not exclusive. So ldar has all three, 0xc08000, and a plain stxr has none.
const Excl EXCL[] = {
    {"ldxr", -1, 0, 0x400000},  {"ldaxr", -1, 0, 0x408000}, {"stxr", -1, 1, 0},
    {"stlxr", -1, 1, 0x8000},   {"ldar", -1, 0, 0xc08000},  {"stlr", -1, 0, 0x808000},
    {"ldxrb", 0, 0, 0x400000},  {"ldxrh", 1, 0, 0x400000},  {"ldaxrb", 0, 0, 0x408000},
    {"ldaxrh", 1, 0, 0x408000}, {"stxrb", 0, 1, 0},         {"stxrh", 1, 1, 0},
    {"stlxrb", 0, 1, 0x8000},   {"stlxrh", 1, 1, 0x8000},   {"ldarb", 0, 0, 0xc08000},
    {"ldarh", 1, 0, 0xc08000},  {"stlrb", 0, 0, 0x808000},  {"stlrh", 1, 0, 0x808000},
};

// The length is compared first, since s is not terminated and memcmp must not run past it.
bool same(const char *s, u32 n, const char *word) { return strlen(word) == n && memcmp(s, word, n) == 0; }

// The access a single load or store makes: the fields of its word and its size in bytes.
struct Access {
    // bytes is kept beside size because size does not always give it: a q register has size 0 and
    // is marked by opc instead, yet moves 16 bytes and scales its offset by 16.
    u32 size, v, opc, bytes;
};

// Fills the access from the register to load or store; false after reporting.
bool access_of(Encoder *enc, const AstAsmInstr *in, const char *base, u32 n, bool load, Arg *args, u32 count,
               Access *acc) {
    Arg *rt = &args[0];
    // REG_NONE stands for an operand that is no register, so that it falls into the error path of
    // whichever mnemonic applies.
    RegClass c = rt->kind == ARG_REG ? rt->reg.cls : REG_NONE;
    if (same(base, n, "ldr") || same(base, n, "str")) {
        // The class is written back to the argument as well, because enc_ldst() reads it again to
        // choose the literal form.
        if (rt->kind == ARG_REG && rt->reg.param) c = rt->reg.cls = REG_X;
        switch (c) {
            case REG_X: *acc = {3, 0, load ? 1u : 0u, 8}; return true;
            case REG_W: *acc = {2, 0, load ? 1u : 0u, 4}; return true;
            case REG_D: *acc = {3, 1, load ? 1u : 0u, 8}; return true;
            case REG_S: *acc = {2, 1, load ? 1u : 0u, 4}; return true;
            case REG_Q: *acc = {0, 1, load ? 3u : 2u, 16}; return true;
            default: bad_operands(enc, in, args, count); return false;
        }
    }
    const char *why;
    // The u of the unscaled names is already gone, so the length separates the groups: four
    // characters for plain bytes and halves, five for the sign-extending loads, whose last letter
    // gives the size.
    if (n == 4) {  // ldrb, strb, ldrh, strh
        // Byte and half accesses without sign extension go through a w register, so a parameter
        // takes that width.
        if (rt->kind == ARG_REG && rt->reg.param) c = rt->reg.cls = REG_W;
        bool half = base[3] == 'h';
        if (c == REG_W) return *acc = {half ? 1u : 0u, 0, load ? 1u : 0u, half ? 2u : 1u}, true;
        why = "loads or stores a w register";
    } else if (base[4] == 'w') {  // ldrsw
        if (rt->kind == ARG_REG && rt->reg.param) c = rt->reg.cls = REG_X;
        if (c == REG_X) return *acc = {2, 0, 2, 4}, true;
        why = "loads an x register";
    } else {  // ldrsb, ldrsh
        if (rt->kind == ARG_REG && rt->reg.param) c = rt->reg.cls = REG_X;
        bool half = base[4] == 'h';
        // opc tells how far the sign is extended: 2 to 64 bits, 3 to 32. For ldrsh into a w
        // register the access is size 1, opc 3, 2 bytes.
        if (c == REG_X || c == REG_W)
            return *acc = {half ? 1u : 0u, 0, c == REG_X ? 2u : 3u, half ? 2u : 1u}, true;
        why = "loads an x or w register";
    }
    asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' %s", MNEMONIC(in), why);
    return false;
}

// The opcode for loading from a label, or 0 when that form does not exist, as for stores, bytes
// and halves. No real opcode here is 0, so the value is free to mean refusal.
u32 literal_word(const char *base, u32 n, RegClass c) {
    if (same(base, n, "ldrsw")) return c == REG_X ? 0x98000000u : 0;
    if (!same(base, n, "ldr")) return 0;
    switch (c) {
        case REG_X: return 0x58000000u;
        case REG_W: return 0x18000000u;
        case REG_S: return 0x1c000000u;
        case REG_D: return 0x5c000000u;
        case REG_Q: return 0x9c000000u;
        default: return 0;
    }
}

// Needs a power of two above zero, which access_of() guarantees; counting the trailing zeros of 0
// is undefined. 16 gives 4.
u32 log2_of(u32 bytes) { return u32(__builtin_ctz(bytes)); }

// Encodes base plus index register. For ldr x0 with base x1 and index x2 shifted by lsl(3), p is
// 0xc0400000, option 3 and s 1, which gives 0xf8627820.
void enc_register_offset(Encoder *enc, const AstAsmInstr *in, const Arg *mem, const Access &acc, u32 p,
                         u32 rn, u32 rt) {
    const Reg &ix = mem->index;
    // Register 31 in the index field is the zero register, so sp would silently become 0.
    if (ix.sp) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': sp is not an index", MNEMONIC(in));
        return;
    }
    i32 ext = mem->ext;
    // No extend (-1) and lsl (0) share option 3. The extend codes lie 8 above their option: uxtw
    // 10 gives 2, sxtw 14 gives 6.
    u32 option = ext <= 0 ? 3u : u32(ext - 8);
    bool wants_w = option == 2 || option == 6;
    // A parameter is exempt: resolve_operand() classed it as x whatever the extend, and uxtw or
    // sxtw simply uses the low half of the same register.
    if (!ix.by_name && (ix.cls == REG_W) != wants_w) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the index is %s", MNEMONIC(in),
                  wants_w ? "a w register with uxtw or sxtw" : "an x register (w with uxtw or sxtw)");
        return;
    }
    u32 shift = log2_of(acc.bytes);
    // The hardware has one bit for the shift, so the choice is none or the size of the access. An
    // 8-byte load allows 0 or 3, a byte load only 0.
    if (ext >= 0 && mem->ext_has_amount && mem->ext_amount != 0 && mem->ext_amount != i64(shift)) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the index is shifted by 0 or %d (the access's size)",
                  MNEMONIC(in), int(shift));
        return;
    }
    if (ext == 0 && !mem->ext_has_amount) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': lsl takes the amount, lsl(%d)", MNEMONIC(in),
                  int(shift));
        return;
    }
    // For a 4-byte load lsl(2) sets the bit and lsl(0) clears it. A byte access shifts by 0 either
    // way, and there the bit records that an amount was written, so lsl(0) sets it.
    u32 s = ext >= 0 && mem->ext_has_amount && (mem->ext_amount != 0 || acc.bytes == 1) ? 1u : 0u;
    emit(enc, 0x38200800u | p | ix.num << 16 | option << 13 | s << 12 | rn << 5 | rt);
}

}  // namespace

bool is_ldst(const AstAsmInstr *in) {
    for (const char *name : LDST_NAMES)
        if (asm_mnemonic_is(in, name)) return true;
    return false;
}

void enc_ldst(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    // The length test bounds the copy into base below.
    if (count < 2 || in->mnemonic_len >= 8) return bad_operands(enc, in, args, count);
    // ldur... and stur... are the same access without the scaled offset.
    char base[8];
    u32 n = in->mnemonic_len;
    memcpy(base, in->mnemonic, n);
    bool unscaled = n >= 4 && (memcmp(base, "ldur", 4) == 0 || memcmp(base, "stur", 4) == 0);
    if (unscaled) {
        // Drops the third letter, so that one set of rules serves both spellings: ldursb becomes
        // ldrsb with n going from 6 to 5. The ranges overlap, which is why this is memmove.
        memmove(base + 2, base + 3, n - 3);
        n--;
    }
    bool load = base[0] == 'l';
    Arg *rt_arg = &args[0];
    Access acc;
    if (!access_of(enc, in, base, n, load, args, count, &acc)) return;
    u32 rt;
    // The zero register is accepted, so xzr can be stored or a load discarded; sp is refused.
    if (!fld(enc, in, rt_arg, false, &rt)) return;

    Arg *mem = &args[1];
    if (mem->kind == ARG_LABEL) {
        // A label takes the place of the memory operand and leaves no room for a post-index, and
        // the unscaled names have no literal form.
        u32 word = unscaled || count != 2 ? 0 : literal_word(base, n, rt_arg->reg.cls);
        if (!word) return bad_operands(enc, in, args, count);
        fixup(enc, 1, mem->label, in->pos);
        emit(enc, word | rt);
        return;
    }
    bool post = count == 3 && args[2].kind == ARG_IMM;
    if (mem->kind != ARG_MEM || (count != 2 && !post)) return bad_operands(enc, in, args, count);
    // Size, vector bit and opc sit in the same place in all the addressing forms below, so this
    // prefix is shared and each form adds its own opcode and offset.
    u32 p = acc.size << 30 | acc.v << 26 | acc.opc << 22;
    // This is 31 for sp, and xzr as the moved register has that number too, so the write-back test
    // below needs the zr flag as well as the numbers.
    u32 rn = mem->reg.num;
    if (mem->has_index) {
        // The register-offset form can neither write back nor be unscaled.
        if (post || mem->writeback || unscaled) return bad_operands(enc, in, args, count);
        return enc_register_offset(enc, in, mem, acc, p, rn, rt);
    }
    if (post || mem->writeback) {
        // Post-indexing accesses the bare base and then adds the immediate, so an offset inside
        // the brackets or a second write-back mark would contradict it.
        if (post && (mem->imm != 0 || mem->writeback)) return bad_operands(enc, in, args, count);
        // The base and the register moved are one register: what the write-back leaves, or a
        // store stores, is unpredictable.
        if (acc.v == 0 && rn == rt && !rt_arg->reg.zr) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' writes back to the register it %s: unpredictable",
                      MNEMONIC(in), load ? "loads" : "stores");
            return;
        }
        if (unscaled) return bad_operands(enc, in, args, count);
        i64 off = post ? args[2].imm : mem->imm;
        if (off < -256 || off > 255) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': a pre- or post-index offset is from -256 to 255",
                      MNEMONIC(in));
            return;
        }
        // Masking keeps the low nine bits of the two's complement value, so -16 becomes 0x1f0. Bit
        // 11 separates pre-index (set) from post-index.
        emit(enc, 0x38000400u | (post ? 0u : 0x800u) | p | (u32(off) & 0x1ff) << 12 | rn << 5 | rt);
        return;
    }
    i64 d = mem->imm;
    i64 bytes = acc.bytes;
    // The scaled form is preferred, as it reaches furthest: the 12-bit field counts whole
    // accesses, so an 8-byte load reaches 4095 * 8 = 32760.
    if (!unscaled && d >= 0 && d % bytes == 0 && d / bytes < 4096) {
        emit(enc, 0x39000000u | p | u32(d / bytes) << 10 | rn << 5 | rt);
        return;
    }
    // Offsets the scaled form cannot hold, such as -8 or 3 for an 8-byte load, use the unscaled
    // encoding even when the plain name was written. The ldur and stur names always come here.
    if (d >= -256 && d <= 255) {
        emit(enc, 0x38000000u | p | (u32(d) & 0x1ff) << 12 | rn << 5 | rt);
        return;
    }
    if (unscaled)
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' takes an offset from -256 to 255", MNEMONIC(in));
    else
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s' takes an offset that is a multiple of %lld from 0 to %lld, or one from -256 to 255",
                  MNEMONIC(in), (long long)bytes, (long long)(4095 * bytes));
}

// Encodes ldp, stp and ldpsw. The two registers settle width and scale, and the memory operand or
// a fourth immediate settles the addressing mode.
void enc_pair(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    bool post = count == 4 && args[3].kind == ARG_IMM;
    if ((count != 3 && !post) || !is_reg(&args[0]) || !is_reg(&args[1]) || args[2].kind != ARG_MEM ||
        args[2].has_index || (post && (args[2].imm != 0 || args[2].writeback)))
        return bad_operands(enc, in, args, count);
    // The width rule of size_params(), applied to the two data registers only: one w register
    // makes a parameter beside it w, otherwise it is x. It must precede same_width(), which needs
    // settled classes.
    bool any_w = args[0].reg.cls == REG_W || args[1].reg.cls == REG_W;
    for (u32 i = 0; i < 2; i++)
        if (args[i].reg.param) args[i].reg.cls = any_w ? REG_W : REG_X;
    if (!same_width(enc, in, &args[0], &args[1])) return;
    bool signed_words = asm_mnemonic_is(in, "ldpsw");
    bool load = in->mnemonic[0] == 'l';
    u32 v, opc, scale;
    switch (args[0].reg.cls) {
        // ldpsw fills x registers from 32-bit words, so its offset scales by 4 and not by 8.
        case REG_X: v = 0, opc = signed_words ? 1 : 2, scale = signed_words ? 4 : 8; break;
        case REG_W: v = 0, opc = 0, scale = 4; break;
        case REG_D: v = 1, opc = 1, scale = 8; break;
        case REG_S: v = 1, opc = 0, scale = 4; break;
        default: v = 1, opc = 2, scale = 16; break;
    }
    // Needed because the switch gives a w pair the fields of a plain ldp, so ldpsw with w
    // registers would encode as a different instruction.
    if (signed_words && args[0].reg.cls != REG_X) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'ldpsw' loads two x registers");
        return;
    }
    u32 rt, rt2;
    if (!fld(enc, in, &args[0], false, &rt) || !fld(enc, in, &args[1], false, &rt2)) return;
    bool general = v == 0;
    // Storing one register twice is fine, and so is loading xzr twice, since both values are
    // discarded.
    if (load && rt == rt2 && !(general && args[0].reg.zr)) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' loads one register twice: unpredictable", MNEMONIC(in));
        return;
    }
    const Arg *mem = &args[2];
    u32 rn = mem->reg.num;
    bool writes_back = post || mem->writeback;
    // Only general registers can collide with the base, as d1 and x1 share a number but not
    // storage. sp is exempt because its 31 would match xzr.
    if (general && writes_back && !mem->reg.sp && (rn == rt || rn == rt2)) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' writes back to a register it %s: unpredictable",
                  MNEMONIC(in), load ? "loads" : "stores");
        return;
    }
    i64 off = post ? args[3].imm : mem->imm;
    i64 sc = scale;
    // The offset field has seven signed bits counted in units of the scale, so an x pair reaches
    // from -512 to 504 in steps of 8.
    if (off % sc != 0 || off / sc < -64 || off / sc > 63) {
        asm_error(&enc->f, in->pos, MSG_CAP,
                  "'%.*s' takes an offset that is a multiple of %lld from %lld to %lld", MNEMONIC(in),
                  (long long)sc, (long long)(-64 * sc), (long long)(63 * sc));
        return;
    }
    // 1 is post-index, 3 pre-index, 2 a plain offset. For stp of x29 and x30 at sp - 16 with
    // write-back, the mode is 3 and the offset field -2 & 0x7f = 0x7e, which gives 0xa9bf7bfd.
    u32 mode = post ? 1 : mem->writeback ? 3 : 2;
    emit(enc, 0x28000000u | opc << 30 | v << 26 | mode << 23 | u32(load) << 22 |
                  (u32(off / sc) & 0x7f) << 15 | rt2 << 10 | rn << 5 | rt);
}

// Returns false only when the mnemonic is not in EXCL, which lets encode() go on looking. Once the
// name matches the result is true, even after an error.
bool enc_excl(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    const Excl *e = nullptr;
    for (const Excl &x : EXCL)
        if (asm_mnemonic_is(in, x.name)) e = &x;
    if (!e) return false;
    u32 first = e->status;  // index of Rt
    // A load or plain ordered store takes a register and an address; a store with a status
    // register takes three operands.
    if (count != first + 2) return bad_operands(enc, in, args, count), true;
    for (u32 i = 0; i <= first; i++)
        if (!is_reg(&args[i])) return bad_operands(enc, in, args, count), true;
    const Arg *mem = &args[first + 1];
    if (mem->kind != ARG_MEM || mem->has_index || mem->writeback)
        return bad_operands(enc, in, args, count), true;
    // A written offset of 0 is accepted, because it names the same address as the bare base.
    if (mem->imm != 0) {
        asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' takes its address as [register] (no offset)",
                  MNEMONIC(in));
        return true;
    }
    Arg *rt_arg = &args[first];
    u32 size;
    // The mnemonic does not fix the width here, so the data register does: x gives size 3, w size
    // 2, and a parameter counts as x.
    if (e->size < 0) {
        if (rt_arg->reg.param) rt_arg->reg.cls = REG_X;
        if (rt_arg->reg.cls == REG_X)
            size = 3;
        else if (rt_arg->reg.cls == REG_W)
            size = 2;
        else
            return bad_operands(enc, in, args, count), true;
    } else {
        if (rt_arg->reg.param) rt_arg->reg.cls = REG_W;
        if (rt_arg->reg.cls != REG_W) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s' loads or stores a w register", MNEMONIC(in));
            return true;
        }
        size = u32(e->size);
    }
    // The status field must be all ones in the forms that have no status register, and 31 is that
    // value.
    u32 rs = 31, rt;
    if (e->status) {
        Arg *ws = &args[0];
        if (ws->reg.param) ws->reg.cls = REG_W;
        if (ws->reg.cls != REG_W) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%.*s': the status register is a w register", MNEMONIC(in));
            return true;
        }
        // sp is exempt because its number is also that of wzr, which may serve as a discarded
        // status.
        if (ws->reg.num == rt_arg->reg.num || (!mem->reg.sp && ws->reg.num == mem->reg.num)) {
            asm_error(&enc->f, in->pos, MSG_CAP,
                      "'%.*s': the status register is also a source: unpredictable", MNEMONIC(in));
            return true;
        }
        if (!fld(enc, in, ws, false, &rs)) return true;
    }
    if (!fld(enc, in, rt_arg, false, &rt)) return true;
    // The 0x7c00 in the constant fills the unused second-register field with ones. For ldxr of x0
    // from x1, size 3 and bits 0x400000 give 0xc85f7c20.
    emit(enc, 0x08007c00u | size << 30 | e->bits | rs << 16 | mem->reg.num << 5 | rt);
    return true;
}

}  // namespace a64
