// The AArch64 back end's instruction words against llvm-mc: each encoder over the registers,
// sizes, shifts and immediates the selector gives it (the 32- and 64-bit forms, sp and the zero
// register, the offset forms of every load and store size, the pair forms, the exclusive and
// ordered accesses, the float and vector forms on each lane size), decoded and compared with
// the instruction it is meant to be. Skips when llvm-mc is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm64/encode.h"
#include "arm64/llvm_a64.h"

namespace {

// One row of a table: an encoder's output beside the one instruction it must stand for. The same
// text is used twice, as the expected disassembly and as input to the assembler, so it has to be a
// spelling that llvm-mc both prints and accepts.
struct Form {
    u32 word;
    // Compared by exact string equality, so a row needs the alias and number style llvm-mc
    // prefers: subs into the zero register is written cmp, an add immediate is decimal (#16), a
    // logical immediate is hexadecimal (#0xff).
    const char *want;  // llvm-mc's text, squeezed
};

// Each word both ways: llvm-mc's reading of it is the instruction wanted, and llvm-mc's
// encoding of that instruction (-show-encoding) is the same word, bit for bit.
void check_all(const std::vector<Form> &forms) {
    // words and texts are filled in table order, so index k means the same row in forms, got and
    // theirs. That shared index is all that ties a result back to its row.
    std::vector<u32> words;
    std::vector<std::string> texts;
    for (const Form &f : forms) {
        words.push_back(f.word);
        texts.push_back(f.want);
    }
    std::vector<std::string> got;
    std::vector<u32> theirs;
    // Both conversions take the whole table in one call. ASSERT_TRUE returns from check_all when
    // one fails, so the loop below never indexes results that were not produced; it does not by
    // itself end the calling test, but the tests here do nothing after this call.
    ASSERT_TRUE(llvm_decode_a64(words, &got));
    ASSERT_TRUE(llvm_encode_a64(texts, &theirs));
    u32 bad = 0;
    // A wrong bit in one shared encoder can break a whole table, so reporting stops once bad
    // reaches 31. Failures are non-fatal up to then, which lets one run show several broken rows.
    for (size_t k = 0; k < forms.size() && bad <= 30; k++) {
        // Eight hexadecimal digits and the terminator need nine bytes, so 16 hold any u32. Both
        // words are formatted before the comparison because either branch may print them.
        char hex[16], their_hex[16];
        std::snprintf(hex, sizeof hex, "%08X", forms[k].word);
        std::snprintf(their_hex, sizeof their_hex, "%08X", theirs[k]);
        // The decoded text is tested first, and a row reports at most one failure. The message has
        // to carry the word and both texts, since the failure's source position is this line for
        // every row of every table.
        if (got[k] != forms[k].want) {
            ADD_FAILURE() << "word " << hex << "\n  decoded: " << got[k] << "\n  wanted:  " << forms[k].want;
            bad++;
        } else if (theirs[k] != forms[k].word) {
            // Reached only when the text already agrees, so this catches a word that reads as the
            // right instruction but differs in some bit from the assembler's own choice of
            // encoding.
            ADD_FAILURE() << forms[k].want << ": ours " << hex << ", llvm-mc's " << their_hex;
            bad++;
        }
    }
}

// Turns a plain mask into the encoded field that a_logic_imm takes. AArch64 can only express a
// rotated run of ones repeated across the register: 0xFF is one run of eight, 0x5555555555555555
// repeats a two-bit element. Note that wide has the opposite sense to the encoder's own size flag:
// rows on x registers pass false there and true here, and the w row does the reverse.
u32 bm(u64 v, bool wide) {
    u32 enc = 0;
    // A mask with no encoding is recorded as a failure without stopping; enc then goes back to the
    // table row, which is still built and checked.
    EXPECT_TRUE(a64_bitmask(v, wide, &enc));
    return enc;
}

}  // namespace

// Registers 31 is both sp and the zero register, and the form decides which. The shifted-register
// add and sub read it as xzr, which gives neg and cmp; the immediate and extended-register forms
// can read it as sp. That is why "sub sp, sp, x9" goes through a_addsub_ext with extend 3, and
// "mov x29, sp" is an add of 0 rather than the orr behind an ordinary mov.
TEST(A64LlvmEncode, IntegerForms) {
    // Must come before the table: GTEST_SKIP returns from the test, so without the tool neither
    // the encoders nor bm run, and the assertions in check_all do not turn a missing program into
    // a failure.
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    // Some rows pin special cases. A left shift by 0 must give the same word as a_mov, because
    // both expect "mov x0, x1". The last argument of a_movw counts 16-bit steps: 0x10 at step 1 is
    // 0x10 << 16 = 1048576, and 0xBEEF at step 3 prints lsl #48. Its first argument picks the
    // kind: 0 inverts, so an immediate of 0 yields -1, 2 clears the other bits and 3 keeps them.
    check_all({
        {a_addsub_reg(false, false, false, 0, 1, 2), "add x0, x1, x2"},
        {a_addsub_reg(true, false, true, 3, 4, 5), "sub w3, w4, w5"},
        {a_addsub_reg(true, true, false, XZR, 9, 10), "cmp x9, x10"},
        {a_addsub_reg(false, false, false, 7, 8, 9, 0, 3), "add x7, x8, x9, lsl #3"},
        {a_addsub_reg(true, false, false, 0, XZR, 1), "neg x0, x1"},
        {a_addsub_ext(true, false, SP, SP, 9, 3), "sub sp, sp, x9"},
        {a_addsub_ext(false, false, 0, 1, 16, 6), "add x0, x1, w16, sxtw"},
        {a_addsub_imm(false, false, false, 0, 29, 16), "add x0, x29, #16"},
        {a_addsub_imm(true, false, false, SP, SP, 4080), "sub sp, sp, #4080"},
        {a_addsub_imm(true, false, false, SP, SP, 1, true), "sub sp, sp, #1, lsl #12"},
        {a_addsub_imm(true, true, false, XZR, 9, 1, true), "cmp x9, #1, lsl #12"},
        {a_addsub_imm(true, true, true, XZR, 2, 0), "cmp w2, #0"},
        {a_addsub_imm(false, false, false, 29, SP, 0), "mov x29, sp"},
        {a_logic_reg(0, false, false, 1, 2, 3), "and x1, x2, x3"},
        {a_logic_reg(1, false, true, 1, 2, 3), "orr w1, w2, w3"},
        {a_logic_reg(2, false, false, 4, 5, 6), "eor x4, x5, x6"},
        {a_logic_reg(3, false, false, XZR, 5, 6), "tst x5, x6"},
        {a_logic_reg(1, true, false, 0, XZR, 1), "mvn x0, x1"},
        {a_logic_reg(0, true, false, 0, 1, 2), "bic x0, x1, x2"},
        {a_logic_imm(0, false, 0, 1, bm(0xFF, true)), "and x0, x1, #0xff"},
        {a_logic_imm(1, false, 3, XZR, bm(0x5555555555555555, true)), "mov x3, #6148914691236517205"},
        {a_logic_imm(2, true, 3, 4, bm(0x80000000, false)), "eor w3, w4, #0x80000000"},
        {a_logic_imm(3, false, XZR, 4, bm(0xFFFF0000FFFF0000, true)), "tst x4, #0xffff0000ffff0000"},
        {a_adcs(false, 0, 2, 4), "adcs x0, x2, x4"},
        {a_adcs(true, 1, 3, 5), "sbcs x1, x3, x5"},
        {a_madd(false, false, 0, 1, 2, XZR), "mul x0, x1, x2"},
        {a_madd(true, true, 0, 1, 2, 3), "msub w0, w1, w2, w3"},
        {a_mulh(false, 0, 1, 2), "smulh x0, x1, x2"},
        {a_mulh(true, 0, 1, 2), "umulh x0, x1, x2"},
        {a_div(false, false, 0, 1, 2), "sdiv x0, x1, x2"},
        {a_div(true, true, 0, 1, 2), "udiv w0, w1, w2"},
        {a_shiftv(0, 0, 1, 2), "lsl x0, x1, x2"},
        {a_shiftv(1, 0, 1, 2), "lsr x0, x1, x2"},
        {a_shiftv(2, 0, 1, 2), "asr x0, x1, x2"},
        {a_shift_imm(0, false, 0, 1, 3), "lsl x0, x1, #3"},
        {a_shift_imm(1, true, 0, 1, 31), "lsr w0, w1, #31"},
        {a_shift_imm(2, false, 0, 1, 63), "asr x0, x1, #63"},
        {a_shift_imm(0, false, 0, 1, 0), "mov x0, x1"},
        {a_csel(0, 1, 2, A_LT), "csel x0, x1, x2, lt"},
        {a_cset(3, A_EQ), "cset x3, eq"},
        {a_cset(3, A_HI), "cset x3, hi"},
        {a_movw(2, false, 0, 0x1234, 0), "mov x0, #4660"},
        {a_movw(3, false, 0, 0xBEEF, 3), "movk x0, #48879, lsl #48"},
        {a_movw(0, false, 9, 0, 0), "mov x9, #-1"},
        {a_movw(2, true, 16, 0x10, 1), "mov w16, #1048576"},
        {a_mov(0, 1), "mov x0, x1"},
        {a_mov32(0, 1), "mov w0, w1"},
        {a_sxtb(0, 1), "sxtb x0, w1"},
        {a_sxth(0, 1), "sxth x0, w1"},
        {a_sxtw(0, 1), "sxtw x0, w1"},
        {a_uxtb(0, 1), "uxtb w0, w1"},
        {a_uxth(0, 1), "uxth w0, w1"},
        {a_bfm(false, true, 2, 3, 0, 7), "uxtb w2, w3"},
    });
}

// Branch displacements print as byte offsets from the word; ADRP takes pages.
TEST(A64LlvmEncode, BranchAndSystemForms) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    // Rows sit on the limits of each displacement field. b and bl hold 26 signed bits of words, so
    // they run from -(1 << 27) to (1 << 27) - 4 bytes; b.cond holds 19, ending at 1048572; tbz
    // holds 14, starting at -32768. adr counts bytes, and 1048575 also fills its two low bits,
    // which are stored apart from the rest. The bit number of tbz selects the register's name: 3
    // prints w5, 63 prints x5.
    check_all({
        {a_b(8), "b #8"},
        {a_b(-(i64(1) << 27)), "b #-134217728"},
        {a_bl((i64(1) << 27) - 4), "bl #134217724"},
        {a_bcond(A_NE, -16), "b.ne #-16"},
        {a_bcond(A_LS, (i64(1) << 20) - 4), "b.ls #1048572"},
        {a_bcond(A_GE, -(i64(1) << 20)), "b.ge #-1048576"},
        {a_cbz(false, false, 3, 12), "cbz x3, #12"},
        {a_cbz(true, true, 3, -4), "cbnz w3, #-4"},
        {a_tbz(false, 5, 3, 32), "tbz w5, #3, #32"},
        {a_tbz(true, 5, 63, -32768), "tbnz x5, #63, #-32768"},
        {a_br(0, 16), "br x16"},
        {a_br(1, 16), "blr x16"},
        {a_br(2, 30), "ret"},
        {kA64Ret, "ret"},
        {kA64Nop, "nop"},
        {kA64Clrex, "clrex"},
        {a_adr(false, 0, 1048575), "adr x0, #1048575"},
        {a_adr(false, 1, -1048576), "adr x1, #-1048576"},
        {a_adr(true, 16, 1), "adrp x16, #4096"},
        {a_adr(true, 16, -(i64(1) << 20)), "adrp x16, #-4294967296"},
        {a_brk(0x3E8), "brk #0x3e8"},
        {a_svc(0), "svc #0"},
    });
}

TEST(A64LlvmEncode, LoadAndStoreForms) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    // The unsigned form stores a 12-bit offset divided by the access size, which is the second
    // argument; the largest offsets are 4095 times it, as 4095 * 8 = 32760 for LDRX. Negative or
    // unaligned offsets need the unscaled form, -256 to 255. For pairs, the fourth argument is the
    // addressing mode (0 plain offset, 1 post-index, 3 pre-index), and the byte offset is scaled
    // into seven signed bits: 504 is 63 * 8. In a_stlxr the status register comes first and prints
    // as w at both sizes.
    check_all({
        {a_ls_uimm(A_STRB, 1, 0, 1, 4095), "strb w0, [x1, #4095]"},
        {a_ls_uimm(A_LDRB, 1, 0, 1, 0), "ldrb w0, [x1]"},
        {a_ls_uimm(A_LDRSB, 1, 0, 1, 3), "ldrsb x0, [x1, #3]"},
        {a_ls_uimm(A_STRH, 2, 2, 3, 8190), "strh w2, [x3, #8190]"},
        {a_ls_uimm(A_LDRH, 2, 2, 3, 2), "ldrh w2, [x3, #2]"},
        {a_ls_uimm(A_LDRSH, 2, 2, 3, 6), "ldrsh x2, [x3, #6]"},
        {a_ls_uimm(A_STRW, 4, 4, SP, 16380), "str w4, [sp, #16380]"},
        {a_ls_uimm(A_LDRW, 4, 4, 5, 4), "ldr w4, [x5, #4]"},
        {a_ls_uimm(A_LDRSW, 4, 4, 5, 8), "ldrsw x4, [x5, #8]"},
        {a_ls_uimm(A_STRX, 8, XZR, SP, 0), "str xzr, [sp]"},
        {a_ls_uimm(A_LDRX, 8, 16, 16, 32760), "ldr x16, [x16, #32760]"},
        {a_ls_uimm(A_STRS, 4, 0, 29, 4), "str s0, [x29, #4]"},
        {a_ls_uimm(A_LDRS, 4, 1, 29, 8), "ldr s1, [x29, #8]"},
        {a_ls_uimm(A_STRD, 8, 8, SP, 16), "str d8, [sp, #16]"},
        {a_ls_uimm(A_LDRD, 8, 31, 2, 64), "ldr d31, [x2, #64]"},
        {a_ls_uimm(A_STRQ, 16, 0, 1, 65520), "str q0, [x1, #65520]"},
        {a_ls_uimm(A_LDRQ, 16, 2, 3, 16), "ldr q2, [x3, #16]"},
        {a_ls_unscaled(A_LDRX, 0, 29, -8), "ldur x0, [x29, #-8]"},
        {a_ls_unscaled(A_STRX, 9, 29, -256), "stur x9, [x29, #-256]"},
        {a_ls_unscaled(A_STRB, 9, 1, 255), "sturb w9, [x1, #255]"},
        {a_ls_unscaled(A_LDRSW, 9, 1, -4), "ldursw x9, [x1, #-4]"},
        {a_ls_unscaled(A_LDRD, 0, 29, -16), "ldur d0, [x29, #-16]"},
        {a_ls_unscaled(A_STRQ, 0, 29, -32), "stur q0, [x29, #-32]"},
        {a_ls_reg(A_LDRX, 0, 1, 2), "ldr x0, [x1, x2]"},
        {a_ls_reg(A_LDRX, 0, 1, 2, true), "ldr x0, [x1, x2, lsl #3]"},
        {a_ls_reg(A_STRB, 0, 1, 2), "strb w0, [x1, x2]"},
        {a_ls_reg(A_LDRH, 0, 1, 2, true), "ldrh w0, [x1, x2, lsl #1]"},
        {a_ls_post(A_LDRB, 3, 1, 1), "ldrb w3, [x1], #1"},
        {a_ls_post(A_STRX, 3, 1, -8), "str x3, [x1], #-8"},
        {a_ldstp(false, false, 2, 3, 29, 30, SP, -16), "stp x29, x30, [sp, #-16]!"},
        {a_ldstp(true, false, 2, 1, 29, 30, SP, 96), "ldp x29, x30, [sp], #96"},
        {a_ldstp(false, false, 2, 0, 19, 20, SP, 16), "stp x19, x20, [sp, #16]"},
        {a_ldstp(true, false, 0, 0, 1, 2, 3, -8), "ldp w1, w2, [x3, #-8]"},
        {a_ldstp(true, false, 1, 0, 1, 2, 3, 8), "ldpsw x1, x2, [x3, #8]"},
        {a_ldstp(false, true, 1, 0, 8, 9, SP, 32), "stp d8, d9, [sp, #32]"},
        {a_ldstp(true, true, 2, 0, 0, 1, 2, 32), "ldp q0, q1, [x2, #32]"},
        {a_ldstp(true, false, 2, 0, 0, 1, 2, 504), "ldp x0, x1, [x2, #504]"},
        {a_ldar(false, 0, 1), "ldar x0, [x1]"},
        {a_ldar(true, 0, 1), "ldar w0, [x1]"},
        {a_stlr(false, 2, 3), "stlr x2, [x3]"},
        {a_stlr(true, 2, 3), "stlr w2, [x3]"},
        {a_ldaxr(false, 0, 1), "ldaxr x0, [x1]"},
        {a_ldaxr(true, 0, 1), "ldaxr w0, [x1]"},
        {a_stlxr(false, 9, 2, 1), "stlxr w9, x2, [x1]"},
        {a_stlxr(true, 9, 2, 1), "stlxr w9, w2, [x1]"},
    });
}

TEST(A64LlvmEncode, FloatForms) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    // The flags differ between encoders. In a_fcvt the bool names the destination, so true widens
    // s1 to d0. In a_fcvtz and a_cvtf the first bool means unsigned and the second double, with
    // the integer side an x register in every row; a_fmov_to_fp and a_fmov_from_fp instead pair s
    // with w and d with x.
    check_all({
        {a_fmov_to_fp(true, 0, 9), "fmov d0, x9"},
        {a_fmov_to_fp(false, 1, 9), "fmov s1, w9"},
        {a_fmov_from_fp(true, 9, 0), "fmov x9, d0"},
        {a_fmov_from_fp(false, 9, 1), "fmov w9, s1"},
        {a_fmov_reg(true, 0, 1), "fmov d0, d1"},
        {a_fmov_reg(false, 0, 1), "fmov s0, s1"},
        {a_farith(0, true, 0, 0, 1), "fmul d0, d0, d1"},
        {a_farith(1, false, 0, 0, 1), "fdiv s0, s0, s1"},
        {a_farith(2, true, 2, 3, 4), "fadd d2, d3, d4"},
        {a_farith(3, false, 2, 3, 4), "fsub s2, s3, s4"},
        {a_fsqrt(true, 0, 1), "fsqrt d0, d1"},
        {a_fsqrt(false, 0, 1), "fsqrt s0, s1"},
        {a_fcmp(true, 0, 1), "fcmp d0, d1"},
        {a_fcmp(false, 0, 1), "fcmp s0, s1"},
        {a_fcvt(true, 0, 1), "fcvt d0, s1"},
        {a_fcvt(false, 0, 1), "fcvt s0, d1"},
        {a_fcvtz(false, true, 0, 1), "fcvtzs x0, d1"},
        {a_fcvtz(true, false, 0, 1), "fcvtzu x0, s1"},
        {a_cvtf(false, true, 0, 1), "scvtf d0, x1"},
        {a_cvtf(true, false, 0, 1), "ucvtf s0, x1"},
    });
}

// The second argument of a64_v3 and a64_v2 is the log2 of a lane's bytes: 0 is 16b, 3 is 2d. For
// widening multiplies it names the source lanes (SMULL at 1 reads 4h and writes 4s), while for
// narrowing moves it names the result lanes (XTN at 2 writes 2s from 2d). The bitwise operations
// have no lane size and pass 0.
TEST(A64LlvmEncode, VectorForms) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    // A shift's single number carries both lane size and count, the highest set bit giving the
    // size. For SSHR, 64 - 31 = 33 lies in 32 to 63, so lanes are 4s and the count is 64 - 33 =
    // 31. For SHRN, 16 - 8 = 8 selects byte results and a count of 8. Mind the argument order in
    // lane moves: a_umov and a_smov take the source register and then the lane, but a_ins takes
    // the lane before the source, so (0, 0, 9, 1) is v0.b[9] from w1.
    check_all({
        {a64_v3(AV_ADD, 0, 0, 1, 2), "add v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_ADD, 3, 0, 1, 2), "add v0.2d, v1.2d, v2.2d"},
        {a64_v3(AV_SUB, 1, 0, 1, 2), "sub v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_MUL, 2, 0, 1, 2), "mul v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_AND, 0, 0, 1, 2), "and v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_ORR, 0, 0, 1, 2), "orr v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_EOR, 0, 0, 1, 2), "eor v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_CMEQ, 3, 0, 1, 2), "cmeq v0.2d, v1.2d, v2.2d"},
        {a64_v3(AV_CMGT, 0, 0, 1, 2), "cmgt v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_CMHI, 1, 0, 1, 2), "cmhi v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_SMIN, 2, 0, 1, 2), "smin v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_UMIN, 0, 0, 1, 2), "umin v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_SMAX, 1, 0, 1, 2), "smax v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_UMAX, 2, 0, 1, 2), "umax v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_SQADD, 0, 0, 1, 2), "sqadd v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_UQADD, 1, 0, 1, 2), "uqadd v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_SQSUB, 1, 0, 1, 2), "sqsub v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_UQSUB, 0, 0, 1, 2), "uqsub v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_URHADD, 1, 0, 1, 2), "urhadd v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_SSHL, 3, 0, 1, 2), "sshl v0.2d, v1.2d, v2.2d"},
        {a64_v3(AV_USHL, 2, 0, 1, 2), "ushl v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_ZIP1, 0, 0, 1, 2), "zip1 v0.16b, v1.16b, v2.16b"},
        {a64_v3(AV_ZIP2, 3, 0, 1, 2), "zip2 v0.2d, v1.2d, v2.2d"},
        {a64_v3(AV_UZP1, 2, 0, 1, 2), "uzp1 v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_UZP2, 1, 0, 1, 2), "uzp2 v0.8h, v1.8h, v2.8h"},
        {a64_v3(AV_SMULL, 1, 0, 1, 2), "smull v0.4s, v1.4h, v2.4h"},
        {a64_v3(AV_SMULL2, 1, 0, 1, 2), "smull2 v0.4s, v1.8h, v2.8h"},
        {a64_v3(AV_UMULL, 2, 0, 1, 2), "umull v0.2d, v1.2s, v2.2s"},
        {a64_v3(AV_UMULL2, 0, 0, 1, 2), "umull2 v0.8h, v1.16b, v2.16b"},
        {a64_v3(AV_ADDP, 2, 0, 1, 2), "addp v0.4s, v1.4s, v2.4s"},
        {a64_v3(AV_PMULL, 0, 0, 1, 2), "pmull v0.1q, v1.1d, v2.1d"},
        {a64_v3(AV_PMULL2, 0, 0, 1, 2), "pmull2 v0.1q, v1.2d, v2.2d"},
        {a64_v2(AV_NOT, 0, 0, 1), "mvn v0.16b, v1.16b"},
        {a64_v2(AV_NEG, 3, 0, 1), "neg v0.2d, v1.2d"},
        {a64_v2(AV_CMEQ0, 1, 0, 1), "cmeq v0.8h, v1.8h, #0"},
        {a64_v2(AV_UMAXV, 0, 0, 1), "umaxv b0, v1.16b"},
        {a64_v2(AV_UMINV, 1, 0, 1), "uminv h0, v1.8h"},
        {a64_v2(AV_SMAXV, 2, 0, 1), "smaxv s0, v1.4s"},
        {a64_v2(AV_SMINV, 0, 0, 1), "sminv b0, v1.16b"},
        {a64_v2(AV_SQXTN, 0, 0, 1), "sqxtn v0.8b, v1.8h"},
        {a64_v2(AV_SQXTN2, 1, 0, 1), "sqxtn2 v0.8h, v1.4s"},
        {a64_v2(AV_UQXTN, 1, 0, 1), "uqxtn v0.4h, v1.4s"},
        {a64_v2(AV_UQXTN2, 0, 0, 1), "uqxtn2 v0.16b, v1.8h"},
        {a64_v2(AV_SQXTUN, 0, 0, 1), "sqxtun v0.8b, v1.8h"},
        {a64_v2(AV_SQXTUN2, 1, 0, 1), "sqxtun2 v0.8h, v1.4s"},
        {a64_v2(AV_XTN, 2, 0, 1), "xtn v0.2s, v1.2d"},
        {a64_v2(AV_XTN2, 0, 0, 1), "xtn2 v0.16b, v1.8h"},
        // immh:immb: the element size plus the shift to the left, twice the size less it to the right.
        {a_vshift_imm(AV_SHL, 0, 1, 8 + 3), "shl v0.16b, v1.16b, #3"},
        {a_vshift_imm(AV_SHL, 0, 1, 64 + 63), "shl v0.2d, v1.2d, #63"},
        {a_vshift_imm(AV_SSHR, 0, 1, 64 - 31), "sshr v0.4s, v1.4s, #31"},
        {a_vshift_imm(AV_USHR, 0, 1, 32 - 15), "ushr v0.8h, v1.8h, #15"},
        {a_vshift_imm(AV_USHR, 0, 1, 128 - 64), "ushr v0.2d, v1.2d, #64"},
        {a_vshift_imm(AV_SSHLL, 0, 1, 8), "sshll v0.8h, v1.8b, #0"},
        {a_vshift_imm(AV_USHLL2, 0, 1, 32), "ushll2 v0.2d, v1.4s, #0"},
        {a_vshift_imm(AV_SHRN, 0, 1, 16 - 8), "shrn v0.8b, v1.8h, #8"},
        {a_vshift_imm(AV_SHRN2, 0, 1, 32 - 16), "shrn2 v0.8h, v1.4s, #16"},
        {a_smov(0, 0, 1, 15), "smov x0, v1.b[15]"},
        {a_smov(2, 0, 1, 3), "smov x0, v1.s[3]"},
        {a_umov(1, 0, 1, 7), "umov w0, v1.h[7]"},
        {a_umov(3, 0, 1, 1), "mov x0, v1.d[1]"},
        {a_ins(0, 0, 9, 1), "mov v0.b[9], w1"},
        {a_ins(3, 0, 1, 1), "mov v0.d[1], x1"},
        {a_dup(1, 0, 1), "dup v0.8h, w1"},
        {a_dup(3, 0, 1), "dup v0.2d, x1"},
        {a_movi0(0), "movi v0.2d, #0000000000000000"},
        {a_vmov(0, 1), "mov v0.16b, v1.16b"},
        {a_tbl(0, 1, 2), "tbl v0.16b, { v1.16b }, v2.16b"},
        {a_aes(0, 0, 1), "aese v0.16b, v1.16b"},
        {a_aes(1, 0, 1), "aesd v0.16b, v1.16b"},
        {a_aes(2, 0, 1), "aesmc v0.16b, v1.16b"},
        {a_aes(3, 0, 1), "aesimc v0.16b, v1.16b"},
    });
}
