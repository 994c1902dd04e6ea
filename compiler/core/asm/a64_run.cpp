// The AArch64 assembler's run: the label pre-pass, the directives, the code buffer, the
// implicit return, the label fixups and the copies handed to the caller.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asm/a64.h"

namespace a64 {

namespace {

// Assembles one AArch64 body in a single forward pass and patches label distances afterwards. run
// collects the label names first, then encodes each instruction into the frame's buffer;
// directives store label offsets or raw bytes there, while fixup and fn_ref note the current
// buffer length. Once all label offsets are known, resolve_fixups fills in the distances and the
// result is copied to the arena. The frame's error flag links the steps: once it is set, the later
// ones are skipped and the outputs stay empty.
bool is_register(const char *name, u32 len) {
    u32 num;
    RegClass cls;
    return regname(name, len, &num, &cls);
}

struct Data {
    const char *name;
    u32 bytes;
    i64 min, max;
};

// The ranges of db, dw and dd span both the signed and the unsigned reading of the width, so db
// takes -1 as well as 255 (both byte 0xff) but not 256.
const Data DATA[] = {
    {"db", 1, -128, 255},
    {"dw", 2, -32768, 65535},
    {"dd", 4, -2147483648LL, 4294967295LL},
    {"dq", 8, INT64_MIN, INT64_MAX},
};

void enc_data_values(Encoder *enc, const AstAsmInstr *in, const Data *d, const Arg *args, u32 count) {
    if (count == 0) return bad_operands(enc, in, args, count);
    for (u32 i = 0; i < count; i++) {
        if (args[i].kind != ARG_IMM) {
            asm_error(&enc->f, in->pos, MSG_CAP,
                      "'%s' takes integers (a label has no address an AArch64 body could hold)", d->name);
            return;
        }
        i64 v = args[i].imm;
        if (v < d->min || v > d->max) {
            asm_error(&enc->f, in->pos, MSG_CAP, "'%s': %lld does not fit in %d bits", d->name, (long long)v,
                      int(d->bytes * 8));
            return;
        }
        // Lowest byte first: dw 0x1234 puts 0x34, then 0x12. Nothing is padded, so data can leave
        // the next instruction off a multiple of 4.
        for (u32 b = 0; b < d->bytes; b++) asm_put(&enc->f, u8(u64(v) >> (8 * b)));
    }
}

void enc_align(Encoder *enc, const AstAsmInstr *in, const Arg *args, u32 count) {
    // Wrong operands become 0, which the range test below turns into the same error as a bad n.
    i64 n = count == 1 && args[0].kind == ARG_IMM ? args[0].imm : 0;
    if (n < 1 || n > 4096 || (n & (n - 1)) != 0) {
        asm_error(&enc->f, in->pos, MSG_CAP, "align(n): n is a power of two from 1 to 4096");
        return;
    }
    AsmCode *code = &enc->f.code;
    // The oom test is needed to end the loop: after a failed growth asm_put drops bytes and len
    // stands still. From len 6, align(16) puts two zero bytes to reach 8, then two whole words to
    // reach 16.
    while (code->len % u32(n) != 0 && !code->oom) {
        if (code->len % 4 != 0)
            asm_put(&enc->f, 0);
        else
            emit(enc, 0xd503201fu);
    }
}

bool ends_in_jump(const AstAsmInstr *instrs, u32 count) {
    if (count == 0) return false;
    const AstAsmInstr *last = &instrs[count - 1];
    // Exact mnemonics: a conditional branch can fall through, so it still gets the implicit ret.
    // So does a body ending in a label, which gives that label an instruction to land on.
    return asm_mnemonic_is(last, "b") || asm_mnemonic_is(last, "br") || asm_mnemonic_is(last, "ret");
}

void resolve_fixups(Encoder *enc) {
    for (u32 i = 0; i < enc->fixup_count; i++) {
        const Fixup *f = &enc->fixups[i];
        u64 target = enc->f.labels[f->label].offset;
        i64 d = i64(target) - i64(f->offset);
        i64 lo, hi;
        // The limits follow the signed field widths: 26, 19 and 14 bits counting words of 4 bytes
        // for kinds 0, 1 and 2, and 21 bits counting bytes for the rest.
        switch (f->kind) {
            case 0: lo = -134217728, hi = 134217724; break;
            case 1: lo = -1048576, hi = 1048572; break;
            case 2: lo = -32768, hi = 32764; break;
            default: lo = -1048576, hi = 1048575; break;
        }
        // Kinds 0 to 2 store the distance divided by 4, which would lose the remainder of an
        // unaligned target.
        if (f->kind != 3 && target % 4 != 0) {
            asm_error(&enc->f, f->pos, MSG_CAP,
                      "a branch or literal reaches a label that is not at a multiple of 4 bytes: align(4) "
                      "before it");
            return;
        }
        if (d < lo || d > hi) {
            asm_error(&enc->f, f->pos, MSG_CAP,
                      "a branch is too far for its offset (b_<cond>, cbz, cbnz and ldr reach 1 MiB, tbz and "
                      "tbnz 32 "
                      "KiB)");
            return;
        }
        u32 field;
        switch (f->kind) {
            case 0: field = u32(d / 4) & 0x3ffffff; break;
            // A fixup at 8 to a label at 20 has d = 12, so 3 words, stored as 0x60. The mask cuts
            // a negative count to the field's width.
            case 1: field = (u32(d / 4) & 0x7ffff) << 5; break;
            case 2: field = (u32(d / 4) & 0x3fff) << 5; break;
            // The low two bits go to bit 29 and the rest to bit 5: d = 5 gives 0x20000020. The
            // shift rounds down where d / 4 would round a negative d towards zero.
            default: field = (u32(d) & 3) << 29 | (u32(d >> 2) & 0x7ffff) << 5; break;
        }
        u8 *p = enc->f.code.bytes + f->offset;
        u32 word = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        // The field is only or-ed in, so the word must have been emitted with those bits zero.
        word |= field;
        for (u32 b = 0; b < 4; b++) p[b] = u8(word >> (8 * b));
    }
}

bool run(Arena *arena, const AstFn *fn, AsmFnRefFn fnref, void *fnref_user, u8 **out_bytes, u32 *out_len,
         u64 **out_refs, u32 *out_ref_count, DiagFn diag, void *diag_user) {
    asm_clear_outputs(out_bytes, out_len, out_refs, out_ref_count);
    // The zeroed block matters: asm_frame_init does not set the counts, the code buffer or the
    // error flag.
    Encoder *enc = static_cast<Encoder *>(calloc(1, sizeof(Encoder)));
    if (!enc) return false;
    AsmFrame *f = &enc->f;
    asm_frame_init(f, fn, fn->a64_instrs, fn->a64_instr_count, MAX_PARAMS, fnref, fnref_user, diag,
                   diag_user);
    // Has to follow asm_frame_init, which sets its own default.
    f->msg_cap = MSG_CAP;
    const AstAsmInstr *instrs = f->instrs;
    u32 count = f->instr_count;
    SrcPos body_pos = fn->a64_pos;

    if (fn->params && fn->param_count > MAX_PARAMS)
        asm_error(f, body_pos, MSG_CAP, "a #bytecode(arm64) function takes at most %d parameters (x0 to x7)",
                  int(MAX_PARAMS));
    // Runs before any encoding so that an instruction can name a label defined further down.
    asm_label_prepass(f, is_register);
    for (u32 i = 0; i < count && !f->error; i++) encode(enc, &instrs[i]);
    if (!f->error && !ends_in_jump(instrs, count)) {
        if (f->code.len % 4 != 0)
            asm_error(f, count ? instrs[count - 1].pos : body_pos, MSG_CAP,
                      "the implicit ret starts at a multiple of 4 bytes: align(4) after the data");
        else
            emit(enc, 0xd65f03c0u);
    }
    // Comes after the implicit ret, whose bytes may also fail to fit, and before resolve_fixups,
    // which would otherwise patch offsets whose bytes were dropped.
    if (f->code.oom) asm_error(f, body_pos, MSG_CAP, "out of memory encoding the function");
    if (!f->error) resolve_fixups(enc);
    bool ok = !f->error && asm_copy_outputs(f, arena, 1, out_bytes, out_len, out_refs, out_ref_count);
    asm_frame_free(f);
    free(enc);
    return ok;
}

}  // namespace

void emit(Encoder *enc, u32 word) { asm_put32(&enc->f, word); }

void fixup(Encoder *enc, i32 kind, i32 label, SrcPos pos) {
    if (enc->fixup_count == ASM_MAX_FIXUPS) {
        asm_error(&enc->f, pos, MSG_CAP, "too many label references in one function");
        return;
    }
    // Records the current end of the code, so it has to be called before the word it patches is
    // emitted.
    enc->fixups[enc->fixup_count++] = Fixup{kind, enc->f.code.len, label, pos};
}

void fn_ref(Encoder *enc, i32 fn, SrcPos pos) { asm_fn_ref_add(&enc->f, enc->f.code.len, fn, pos); }

// The frame's directives; false when the mnemonic is none of them.
bool encode_directive(Encoder *enc, const AstAsmInstr *in, Arg *args, u32 count) {
    if (asm_mnemonic_is(in, "label")) {
        if (count != 1 || args[0].kind != ARG_LABEL) {
            bad_operands(enc, in, args, count);
            return true;
        }
        // The index comes from the pre-pass; this replaces the all-ones placeholder with the
        // offset of whatever is put next.
        enc->f.labels[args[0].label].offset = enc->f.code.len;
        return true;
    }
    if (asm_mnemonic_is(in, "align")) {
        enc_align(enc, in, args, count);
        return true;
    }
    for (const Data &d : DATA) {
        if (asm_mnemonic_is(in, d.name)) {
            enc_data_values(enc, in, &d, args, count);
            return true;
        }
    }
    // True above means the mnemonic was recognised, even if its operands were refused.
    return false;
}

}  // namespace a64

bool asm_a64_encode(Arena *arena, AstFn *fn, AsmFnRefFn fnref, void *fnref_user, u8 **out_bytes, u32 *out_len,
                    u64 **out_refs, u32 *out_ref_count, DiagFn diag, void *diag_user) {
    return a64::run(arena, fn, fnref, fnref_user, out_bytes, out_len, out_refs, out_ref_count, diag,
                    diag_user);
}

bool asm_a64_check(AstFn *fn, AsmFnRefFn fnref, void *fnref_user, DiagFn diag, void *diag_user) {
    // Without an arena the whole run still happens, branch distances included, and
    // asm_copy_outputs succeeds without copying.
    return a64::run(nullptr, fn, fnref, fnref_user, nullptr, nullptr, nullptr, nullptr, diag, diag_user);
}
