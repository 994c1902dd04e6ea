// Assembled AArch64 functions run under qemu-aarch64 through a small static harness, and their
// results are checked. Skips when the cross compiler or qemu-aarch64 is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/a64_assemble.h"
#include "asm/a64_qemu_harness.h"

namespace {

using namespace a64_qemu;


// Bytes of the scratch buffer before each call: byte i holds i * 7 + 1.
u64 scratch_word(u32 at) {
    // Byte 0 of the buffer is the lowest byte of the word, as a little-endian load sees it:
    // scratch_word(0) is 0x322b241d160f0801, from bytes 1, 8, 15, 22 and so on. The u8 cast wraps
    // the pattern just as the harness's unsigned char does, so byte 37, which would be 260, is 4.
    u64 w = 0;
    for (u32 i = 0; i < 8; i++) w |= u64(u8((at + i) * 7 + 1)) << (8 * i);
    return w;
}

// The n bytes of the scratch buffer at `at`, little-endian, sign-extended from their top bit.
u64 scratch_signed(u32 at, u32 n) {
    // Eight bytes take the all-ones mask directly, because shifting a 64-bit value by 64 is
    // undefined.
    u64 v = scratch_word(at) & (n == 8 ? ~u64(0) : (u64(1) << (8 * n)) - 1);
    u64 sign = u64(1) << (8 * n - 1);
    // Flipping the sign bit and then subtracting it copies that bit upwards without a branch. For
    // the byte at 19, 0x86 ^ 0x80 is 0x06, and 0x06 - 0x80 is 0xffffffffffffff86.
    return (v ^ sign) - sign;
}

// A rotation by 0 returns v as it is, since the left shift by 64 would be undefined. rotr(0xabcd,
// 4) is 0xd000000000000abc.
u64 rotr(u64 v, u32 n) { return n ? v >> n | v << (64 - n) : v; }

// The buffer's word at `at` after the bytes `bytes` were stored at `to`.
u64 scratch_after(u32 at, u32 to, u64 bytes, u32 n) {
    // Models the first 32 bytes of the buffer, so both at + 8 and to + n must stay within 32, and
    // n within the 8 bytes of the stored value. The stored range may run past the word that is
    // read: with 0xaabb stored as 8 bytes at 9, the word at 8 keeps its old byte 0x39 and takes
    // seven new ones, giving 0xaabb39.
    u8 mem[32];
    for (u32 i = 0; i < 32; i++) mem[i] = u8(i * 7 + 1);
    for (u32 i = 0; i < n; i++) mem[to + i] = u8(bytes >> (8 * i));
    u64 w = 0;
    for (u32 i = 0; i < 8; i++) w |= u64(mem[at + i]) << (8 * i);
    return w;
}

// One row of the test table: a body to assemble, its parameter names, the arguments for the call
// and the result expected in x0. Rows are written as plain brace lists, so the order of the fields
// is part of the table's format, and a row that stops after the result leaves the buffer
// unchecked.
struct Program {
    const char *name;
    const char *body;
    const char *params;
    // At most eight values count, one for each of x0 to x7; run_calls fills the places after the
    // last one with zeros.
    std::vector<u64> args;
    // A bit mask: bit i makes args[i] an offset. With args {8} and mask 1 the code receives the
    // buffer's address plus 8 in x0.
    u32 pointers;   // arguments that are offsets into the scratch buffer
    u64 result;
    // When false, only the returned value is compared, although the harness prints the buffer's
    // words for every call.
    bool check_scratch = false;
    u64 scratch0 = 0, scratch1 = 0;  // the buffer's first two words after the call
};

// The parameters arrive in x0 upwards, so a name and its register are the same place: in
// "add_negative_immediate" a is x0. Writing x0 therefore destroys the first parameter, and rows
// that need it later copy it first. Rows that put a subroutine, a jump table or literals behind
// their main path write ret() themselves, or execution would run on into it. The expected values
// are computed in C++ with u64 arithmetic, which wraps as the registers do.
std::vector<Program> programs() {
    // The buffer's first two words as every call finds them, 0x322b241d160f0801 and
    // 0x6a635c554e474039. Rows that store use them to work out which bytes must survive.
    const u64 S0 = scratch_word(0), S8 = scratch_word(8);
    // The test cannot know the buffer's address, so rows that move a pointer return its distance
    // from the start. In "pre_and_post_index" x0 goes from p to p + 8 and then p + 16, and the
    // subtraction leaves 16. A row must also hand back what its C caller relies on: sp, x19, x20,
    // x29 and x30 are restored where they are changed, and "thread_register" puts tpidr_el0 back
    // because the C library finds its thread data through it. Several rows pack separate checks
    // into one number: "flags_of_logic_and_negation" gives bits 1, 0, 1, 1 from the lowest up,
    // which is 13.
    return {
        {"add", "add(x0, a, b);", "a b", {2, 3}, 0, 5},
        {"add_negative_immediate", "add(x0, a, -16);", "a", {100}, 0, 84},
        {"sub_shifted_and_extended", "sub(x0, a, b, lsl(4)); add(x0, x0, w2, sxtw(1));", "a b c",
         {1000, 2, u64(-3)}, 0, 1000 - 32 - 6},
        {"adds_carry", "adds(x0, a, b); cset(x0, cs);", "a b", {~u64(0), 1}, 0, 1},
        {"sp_arithmetic", "mov(x1, sp); sub(sp, sp, 32); mov(x2, sp); add(sp, sp, 32); sub(x0, x1, x2);", "", {}, 0,
         32},
        {"neg", "neg(x0, a);", "a", {5}, 0, u64(-5)},
        {"movz_movk", "movz(x0, 0x1234, lsl(48)); movk(x0, 0x5678, lsl(32)); movk(x0, 0x9abc, lsl(16)); movk(x0, 0xdef0);",
         "", {}, 0, 0x123456789abcdef0},
        {"mov_w_clears_upper", "mov(x0, -1); mov(w0, -1);", "", {}, 0, 0xffffffff},
        {"mov_bitmask", "mov(x0, 0x5555555555555555);", "", {}, 0, 0x5555555555555555},
        {"mov_movn", "mov(x0, -0x10001);", "", {}, 0, u64(-0x10001)},
        {"logical_immediates", "and(x1, a, 0xff00); orr(x1, x1, 0x3); eor(x0, x1, 0x10);", "a", {0x12345678}, 0,
         0x5613},
        {"bic_and_tst", "bic(x1, a, 0xf); tst(x1, 0xf); cset(x0, eq);", "a", {0xff}, 0, 1},
        {"orn_eon_mvn", "orn(x1, xzr, a); eon(x2, x1, xzr); mvn(x0, x2);", "a", {0x1234}, 0, ~u64(0x1234)},
        {"shifts", "lsl(x1, a, 4); lsr(x2, a, 4); asr(x3, a, 60); ror(w4, w0, 8); add(x0, x1, x2); add(x0, x0, x3); "
                   "add(x0, x0, x4);",
         "a", {0x8000000000000f00}, 0, 0xf000 + 0x08000000000000f0 + u64(-8) + 0xf},
        {"register_shifts", "mov(x1, 68); lsl(x2, a, x1); asr(w3, w0, w1); ror(x4, a, x1); eor(x0, x2, x3); eor(x0, x0, x4);",
         "a", {0x80000001}, 0, (u64(0x80000001) << 4) ^ u64(0xf8000000) ^ 0x1000000008000000},
        {"bitfields", "ubfx(x1, a, 8, 8); sbfx(x2, a, 12, 4); bfi(x1, x2, 32, 8); bfxil(x1, a, 0, 4); mov(x0, x1);", "a",
         {0xf3a5}, 0, 0xff000000f5},
        {"extends", "sxtb(x1, w0); uxth(w2, w0); sxtw(x3, w0); add(x0, x1, x2); add(x0, x0, x3);", "a",
         {0x80008080}, 0, u64(-128) + 0x8080 + 0xffffffff80008080},
        {"multiply", "mul(x2, a, b); madd(x2, a, b, x2); msub(x0, a, b, x2);", "a b", {6, 7}, 0, 42},
        {"long_multiply", "umulh(x2, a, b); smull(x3, w0, w1); umaddl(x0, w0, w1, x3); add(x0, x0, x2);", "a b",
         {u64(-2), 3}, 0, u64(-6) + (u64(0xfffffffe) * 3) + 2},
        {"divide", "sdiv(x3, a, b); udiv(x2, a, b); sdiv(x4, a, xzr); add(x0, x3, x2); add(x0, x0, x4);", "a b",
         {u64(-12), 4}, 0, u64(-3) + (u64(-12) / 4)},
        {"conditional_select", "cmp(a, b); csel(x5, a, b, lt); cset(x2, lo); cinc(x3, x5, ge); cneg(x4, b, ne); "
                               "add(x0, x5, x2); add(x0, x0, x3); add(x0, x0, x4);",
         "a b", {u64(-1), 1}, 0, u64(-1) + 0 + u64(-1) + u64(-1)},
        {"csinv_csneg", "cmp(a, 0); csinv(x1, a, a, eq); csneg(x0, x1, a, ne);", "a", {5}, 0, u64(-6)},
        {"loop_with_cbz", "mov(x1, 0); label(loop); cbz(x0, done); add(x1, x1, x0); sub(x0, x0, 1); b(loop); "
                          "label(done); mov(x0, x1);",
         "", {100}, 0, 5050},
        {"loop_with_b_cond", "mov(x1, 0); mov(x2, 0); label(top); add(x1, x1, 3); add(x2, x2, 1); cmp(x2, x0); "
                             "b_lo(top); mov(x0, x1);",
         "", {7}, 0, 21},
        {"tbz_tbnz", "mov(x1, 0); tbz(x0, 63, clear); add(x1, x1, 1); label(clear); tbnz(w0, 0, odd); add(x1, x1, 2); "
                     "label(odd); mov(x0, x1);",
         "", {0x8000000000000001}, 0, 1},
        {"call_a_label", "stp(x29, x30, [sp - 16]!); mov(x29, sp); bl(square); add(x0, x0, 1); ldp(x29, x30, [sp], 16); "
                         "ret(); label(square); mul(x0, x0, x0); ret();",
         "", {9}, 0, 82},
        {"blr_through_adr", "stp(x29, x30, [sp - 16]!); adr(x1, twice); blr(x1); ldp(x29, x30, [sp], 16); ret(); "
                            "label(twice); add(x0, x0, x0); ret();",
         "", {21}, 0, 42},
        {"br_jump_table", "adr(x1, table); add(x1, x1, x0, lsl(2)); br(x1); label(table); b(zero); b(one); "
                          "label(zero); mov(x0, 100); ret(); label(one); mov(x0, 200); ret();",
         "", {1}, 0, 200},
        {"literal_loads", "ldr(x1, big); ldr(w2, word); ldrsw(x3, word); add(x0, x1, x2); add(x0, x0, x3); ret(); "
                          "align(8); label(big); dq(0x1000000000000000); label(word); dd(-2);",
         "", {}, 0, 0x1000000000000000 + 0xfffffffe + u64(-2)},
        {"fp_literal", "ldr(d0, value); fmov(x0, d0); ret(); align(8); label(value); dq(0x400921fb54442d18);", "", {}, 0,
         0x400921fb54442d18},
        {"adr_data", "adr(x1, data); ldrb(w0, [x1 + 2]); ret(); label(data); db(5, 6, 7, 8);", "", {}, 0, 7},
        {"loads_of_every_width", "ldrb(w1, [p + 3]); ldrsb(x2, [p + 19]); ldrh(w3, [p + 4]); ldrsh(w4, [p + 18]); "
                                 "ldr(w5, [p + 8]); add(x0, x1, x2); add(x0, x0, x3); add(x0, x0, x4); add(x0, x0, x5);",
         "p", {0}, 1,
         u64(0x16) + u64(i64(i8(0x86))) + u64(0x241d) + u64(0xffff867f) + u64(0x4e474039)},
        {"unscaled_and_negative_offsets", "add(x1, p, 16); ldr(x2, [x1 - 8]); ldur(x3, [x1 - 15]); sub(x0, x2, x3);", "p",
         {0}, 1, scratch_word(8) - scratch_word(1)},
        {"register_offsets", "mov(x1, 1); mov(w2, -1); ldr(x3, [p + x1, lsl(3)]); ldrb(w4, [p + w2, sxtw()]); "
                             "add(x5, p, 1); ldrb(w6, [x5 + w2, sxtw(0)]); add(x0, x3, x4); add(x0, x0, x6);",
         "p", {8}, 1, scratch_word(16) + u8(7 * 7 + 1) + u8(8 * 7 + 1)},
        {"pre_and_post_index", "mov(x5, p); ldr(x1, [p], 8); ldr(x2, [x0]); ldr(x3, [x0 + 8]!); sub(x0, x0, x5); "
                               "add(x0, x0, x1); eor(x0, x0, x2); eor(x0, x0, x3);",
         "p", {0}, 1, (u64(16) + S0) ^ S8 ^ scratch_word(16)},
        {"stores", "movz(x1, 0x1122, lsl(48)); movk(x1, 0x3344, lsl(32)); movk(x1, 0x5566, lsl(16)); "
                   "movk(x1, 0x7788); str(x1, [p]); strb(w1, [p + 8]); strh(w1, [p + 10]); "
                   "stur(w1, [p + 12]); mov(x0, 0);",
         "p", {0}, 1, 0, true, 0x1122334455667788,
         (S8 & 0x000000000000ff00) | 0x88 | (u64(0x7788) << 16) | (u64(0x55667788) << 32)},
        {"store_with_writeback", "mov(x2, p); mov(x1, 7); str(x1, [x0 + 8]!); str(x1, [x0], 8); sub(x0, x0, x2);", "p", {0}, 1, 16, true,
         S0, 7},
        {"pairs", "ldp(x1, x2, [p]); stp(x2, x1, [p]); ldp(w3, w4, [p + 8]); add(x0, x3, x4);", "p", {0}, 1,
         u64(u32(S0 >> 32)) + u64(u32(S0)), true, S8, S0},
        {"pair_frame", "stp(x29, x30, [sp - 32]!); stp(x19, x20, [sp + 16]); mov(x19, 5); mov(x20, 6); "
                       "add(x0, x19, x20); ldp(x19, x20, [sp + 16]); ldp(x29, x30, [sp], 32);",
         "", {}, 0, 11},
        {"ldpsw_and_fp_pairs", "ldpsw(x1, x2, [p]); fmov(d0, x1); fmov(d1, x2); stp(d1, d0, [p]); ldr(x0, [p]);", "p", {0},
         1, u64(i64(i32(u32(S0 >> 32)))), true, u64(i64(i32(u32(S0 >> 32)))), u64(i64(i32(u32(S0))))},
        {"exclusive_increment", "label(retry); ldaxr(x1, [p]); add(x1, x1, 1); stlxr(w2, x1, [p]); cbnz(w2, retry); "
                                "dmb(ish); ldar(x0, [p]);",
         "p", {0}, 1, S0 + 1, true, S0 + 1, S8},
        {"exclusive_bytes", "label(again); ldxrb(w1, [p]); add(w1, w1, 1); stxrb(w3, w1, [p]); cbnz(w3, again); "
                            "stlrh(w1, [x0]); ldarh(w0, [p]); add(w0, w0, w3);",
         "p", {0}, 1, 2, true, (S0 & ~u64(0xffff)) | 2, S8},
        {"fmov_moves", "fmov(d0, a); fmov(d1, d0); fmov(x1, d1); fmov(s2, w1); fmov(s3, s2); fmov(w0, s3);", "a",
         {0x1122334455667788}, 0, 0x55667788},
        {"fp_loads_stores", "ldr(q0, [p]); str(q0, [p + 16]); ldr(d1, [p + 24]); ldr(s2, [p + 4]); fmov(x0, d1); "
                            "fmov(w3, s2); add(x0, x0, x3);",
         "p", {0}, 1, scratch_word(8) + u32(S0 >> 32)},
        {"system_registers", "cmp(x0, x0); mrs(x1, nzcv); mov(x2, 0); msr(nzcv, x2); mrs(x3, nzcv); add(x0, x1, x3);",
         "", {}, 0, 0x60000000},
        {"thread_register", "mrs(x1, tpidr_el0); msr(tpidr_el0, a); mrs(x0, tpidr_el0); msr(tpidr_el0, x1);", "a",
         {0x1234}, 0, 0x1234},
        {"hints_and_barriers", "nop(); yield(); dmb(ish); dsb(sy); isb(); clrex(); mov(x0, 3);", "", {}, 0, 3},
        {"data_between_instructions", "b(over); db(1, 2, 3); align(8); label(over); mov(x0, 7); align(16);", "", {}, 0,
         7},
        {"parameter_aliases", "add(x0, arg1, arg2);", "", {1, 2, 3}, 0, 5},
        {"eighth_parameter", "add(x0, a, h);", "a b c d e f g h", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 9},
        {"flags_of_logic_and_negation", "ands(x9, a, 0xf0); cset(x10, ne); negs(x11, b); cset(x12, mi); "
                                        "cmn(a, b); cset(x13, eq); bics(x14, a, a); cset(x15, eq); "
                                        "orr(x0, x10, x12, lsl(1)); orr(x0, x0, x13, lsl(2)); orr(x0, x0, x15, lsl(3));",
         "a b", {0x10, u64(-0x10)}, 0, 1 | 0 << 1 | 1 << 2 | 1 << 3},
        {"select_family", "cmp(a, b); csetm(x9, lt); cinv(x10, a, ge); csinc(x11, a, b, eq); add(x0, x9, x10); "
                          "add(x0, x0, x11);",
         "a b", {3, 5}, 0, u64(-1) + 3 + 6},
        {"multiply_family", "mneg(x9, a, b); smsubl(x10, a, b, x9); umsubl(x11, a, b, x9); umull(x12, a, b); "
                            "add(x0, x10, x11); add(x0, x0, x12);",
         "a b", {u64(-2), 3}, 0, 12 + (6 - u64(0xfffffffe) * 3) + u64(0xfffffffe) * 3},
        {"insert_fields_and_rotate", "ubfiz(x9, a, 8, 4); sbfiz(x10, a, 4, 4); ror(x11, a, 4); add(x0, x9, x10); "
                                     "eor(x0, x0, x11);",
         "a", {0xabcd}, 0, (0xd00 + u64(-48)) ^ rotr(0xabcd, 4)},
        {"sign_extending_loads", "ldrsh(x9, [p + 18]); ldursb(w10, [p + 19]); ldursh(w11, [p + 18]); "
                                 "ldursw(x12, [p + 17]); mov(x13, 4); ldrsw(x14, [p + x13, lsl(2)]); eor(x0, x9, x10); "
                                 "eor(x0, x0, x11); eor(x0, x0, x12); eor(x0, x0, x14);",
         "p", {0}, 1,
         scratch_signed(18, 2) ^ u32(scratch_signed(19, 1)) ^ u32(scratch_signed(18, 2)) ^ scratch_signed(17, 4) ^
             scratch_signed(16, 4)},
        {"wide_moves", "movn(w9, 0x1234, lsl(16)); movz(w10, 0xbeef, lsl(16)); movn(x11, 0); add(x0, x9, x10); "
                       "add(x0, x0, x11);",
         "", {}, 0, u64(~(0x1234u << 16)) + 0xbeef0000 + u64(-1)},
        {"shifted_register_logic", "orr(x9, a, b, lsl(8)); eor(x10, x9, a, ror(4)); bic(x0, x10, b, asr(1));", "a b",
         {0x0123456789abcdef, 0xf0}, 0,
         ((0x0123456789abcdef | u64(0xf0) << 8) ^ rotr(0x0123456789abcdef, 4)) & ~u64(0x78)},
        {"pair_with_writeback", "mov(x9, 1); mov(x10, 2); add(x11, p, 16); stp(x9, x10, [x11 - 16]!); "
                                "ldp(x12, x13, [x11], 8); sub(x0, x11, p); add(x0, x0, x12, lsl(4)); "
                                "add(x0, x0, x13, lsl(8));",
         "p", {0}, 1, 8 + 16 + 512, true, 1, 2},
        {"unscaled_stores", "movz(w9, 0xaabb); sturh(w9, [p + 1]); sturb(w9, [p + 7]); stur(x9, [p + 9]); mov(x0, 0);",
         "p", {0}, 1, 0, true, (scratch_after(0, 7, 0xbb, 1) & ~u64(0xffff00)) | u64(0xaabb) << 8,
         scratch_after(8, 9, 0xaabb, 8)},
    };
}



// Both tests go through run_calls, which builds the harness with the cross compiler and starts it
// under qemu. Skipping in SetUp keeps the test body from running at all, so a machine without the
// tools reports a skip and not a failure.
class A64Qemu : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools())
            GTEST_SKIP() << "aarch64-linux-gnu-gcc with libc6-dev-arm64-cross, or qemu-aarch64, is not installed";
    }
};

// Assembles every row first and then runs them all in one harness process, so the harness is
// compiled once for the whole table. Output line i belongs to row i.
TEST_F(A64Qemu, FunctionsComputeTheirResults) {
    std::vector<Program> table = programs();
    std::vector<Call> calls;
    for (const Program &r : table) {
        A64Result a = a64_assemble(r.body, r.params);
        // Stopping at the first row that does not assemble keeps calls and table the same length,
        // which the match by index below depends on. A body that could not be parsed has its
        // message in parse_error, while later problems are in errors.
        ASSERT_TRUE(a.ok) << r.name << ": " << (a.errors.empty() ? a.parse_error : a.errors[0]);
        // The entry is 0 because each body starts with its first instruction.
        calls.push_back({a.bytes, 0, r.pointers, r.args});
    }
    std::vector<std::string> lines;
    std::string failure;
    // run_calls returns false only when it could not prepare the run. A harness that crashed or
    // stopped early still gives true, with the lines it had printed and the status in failure.
    ASSERT_TRUE(run_calls(calls, &lines, &failure)) << failure;
    for (size_t i = 0; i < table.size(); i++) {
        const Program &r = table[i];
        // The harness flushes after each call, so a crash loses only the lines from the crashing
        // row on. The first row without a line is the one that did not return, and the test stops
        // there because the rows after it never ran.
        ASSERT_LT(i, lines.size()) << r.name << " did not return: " << failure;
        std::string got = lines[i];
        if (r.check_scratch) {
            EXPECT_EQ(got, line_of(r.result, r.scratch0, r.scratch1)) << r.name;
        } else {
            // The first 16 characters are the returned value in hex. The zeros passed to line_of
            // only fill the two columns that are cut off.
            EXPECT_EQ(got.substr(0, 16), line_of(r.result, 0, 0).substr(0, 16)) << r.name;
        }
    }
}

// The references a body returns are the code generator's to fill: linking two bodies by them
// gives working calls.
TEST_F(A64Qemu, FunctionReferencesLink) {
    // The third argument names the outside functions. The body refers to them in three ways: a
    // call, an address taken with adr, and a tail branch, and each leaves a reference to be filled
    // below.
    A64Result caller = a64_assemble(
        "stp(x29, x30, [sp - 16]!); bl(twice); adr(x1, inc); blr(x1); ldp(x29, x30, [sp], 16); b(inc);", "",
        "twice inc");
    ASSERT_TRUE(caller.ok) << caller.errors[0];
    A64Result twice = a64_assemble("add(x0, x0, x0);");
    A64Result inc = a64_assemble("add(x0, x0, 1);");
    ASSERT_TRUE(twice.ok && inc.ok);
    std::vector<u8> code = caller.bytes;
    // Start offsets of the two callees in the joined code. A reference carries the index of its
    // name, so the order here must be that of "twice inc".
    u32 at[2];
    // Taken before the insertion, while the size of the code is still the offset at which the next
    // body will start.
    at[0] = u32(code.size());
    code.insert(code.end(), twice.bytes.begin(), twice.bytes.end());
    at[1] = u32(code.size());
    code.insert(code.end(), inc.bytes.begin(), inc.bytes.end());
    // bl, adr and b give one reference each. A missing one would leave its instruction without a
    // target, so the count is checked before anything runs.
    ASSERT_EQ(caller.refs.size(), 3u);
    for (u64 ref : caller.refs) {
        // The low 32 bits of a reference are the byte offset of the instruction to fill, and the
        // high 32 bits are the index of the function it names.
        u32 off = u32(ref);
        // AArch64 counts the distance from the instruction itself, so it is target minus offset.
        // It needs no load address, because the bodies move together.
        i64 d = i64(at[ref >> 32]) - i64(off);
        // Instructions are stored little-endian whatever the host's byte order, so the word is put
        // together byte by byte.
        u32 word = u32(code[off]) | u32(code[off + 1]) << 8 | u32(code[off + 2]) << 16 | u32(code[off + 3]) << 24;
        // Tells adr from the branches. The mask leaves out bits 29 and 30 because adr keeps the
        // low two bits of its distance there, with the other 19 bits from bit 5 up. A branch holds
        // the distance in instructions in its low 26 bits, so 20 bytes become 5. Both cases use
        // OR, which gives the right field only while that field is still zero.
        if ((word & 0x9f000000u) == 0x10000000u)
            word |= (u32(d) & 3) << 29 | (u32(d >> 2) & 0x7ffff) << 5;
        else
            word |= u32(d / 4) & 0x3ffffff;
        for (int b = 0; b < 4; b++) code[off + b] = u8(word >> (8 * b));
    }
    std::vector<std::string> lines;
    std::string failure;
    ASSERT_TRUE(run_calls({{code, 0, 0, {20}}}, &lines, &failure)) << failure;
    // Needed besides the check above, because run_calls also returns true when the code crashed
    // and printed nothing.
    ASSERT_EQ(lines.size(), 1u) << failure;
    // The last step is a branch, not a call: x30 was reloaded before it, so inc returns straight
    // to the harness with 42.
    EXPECT_EQ(lines[0].substr(0, 16), "000000000000002a");  // (20 * 2 + 1) + 1
}

}  // namespace
