// The AArch64 assembler's words for the forms whose encoding is worth pinning by hand, and the
// run around them: implicit return, labels, fixups, directives, function references, outputs.
#include <gtest/gtest.h>

#include "asm/a64.h"
#include "asm/a64_assemble.h"
#include "asm/asm_source.h"

namespace {

struct WordCase {
    const char *body;
    const char *words;  // every word of the output, the implicit ret included
    const char *params = "";
};

const WordCase WORDS[] = {
    // The run: an empty body is a ret; a body ending in b, br or ret gets none.
    {"", "d65f03c0"},
    {"ret();", "d65f03c0"},
    {"ret(x1);", "d65f0020"},
    {"br(x3);", "d61f0060"},
    {"blr(x3);", "d63f0060 d65f03c0"},
    {"label(l); b(l);", "14000000"},
    {"nop(); label(end);", "d503201f d65f03c0"},
    {"db(1); align(4); nop();", "00000001 d503201f d65f03c0"},
    {"dw(0x1234, -1); dd(-2);", "ffff1234 fffffffe d65f03c0"},
    {"dq(0x1122334455667788);", "55667788 11223344 d65f03c0"},
    {"nop(); align(16);", "d503201f d503201f d503201f d503201f d65f03c0"},
    {"align(1); align(4);", "d65f03c0"},
    // Branches reach labels ahead and behind.
    {"b(l); nop(); label(l);", "14000002 d503201f d65f03c0"},
    {"label(l); nop(); b(l);", "d503201f 17ffffff"},
    {"b_hs(l); b_cs(l); label(l);", "54000042 54000022 d65f03c0"},
    {"label(l); b_nv(l);", "5400000f d65f03c0"},
    {"cbz(w3, l); cbnz(x4, l); label(l);", "34000043 b5000024 d65f03c0"},
    {"tbz(x0, 63, l); tbnz(w1, 0, l); label(l);", "b6f80040 37000021 d65f03c0"},
    {"label(l); cbz(a, l);", "b4000000 d65f03c0", "a"},
    // adr reaches a label at any byte offset.
    {"adr(x0, l); db(1, 2, 3); label(l); db(4); align(4);", "70000020 04030201 d65f03c0"},
    {"label(l); db(1); align(4); adr(x5, l);", "00000001 10ffffe5 d65f03c0"},
    // Exceptions, barriers, hints, system registers.
    {"brk(0); svc(65535); hvc(1);", "d4200000 d41fffe1 d4000022 d65f03c0"},
    {"isb(); clrex(); dmb(ish); dsb(sy); dmb(0);", "d5033fdf d5033f5f d5033bbf d5033f9f d50330bf d65f03c0"},
    {"yield(); wfe(); wfi(); sev(); sevl();", "d503203f d503205f d503207f d503209f d50320bf d65f03c0"},
    {"mrs(x0, tpidr_el0); mrs(x0, s3_3_c13_c0_2);", "d53bd040 d53bd040 d65f03c0"},
    {"msr(nzcv, x1); mrs(a, currentel);", "d51b4201 d5384240 d65f03c0", "a"},
    // A parameter takes the width of the w register beside it.
    {"add(w0, a, 1);", "11000400 d65f03c0", "a"},
    {"add(x0, a, 1);", "91000400 d65f03c0", "a"},
    {"mov(b, arg0);", "aa0003e1 d65f03c0", "a b"},
    // Data processing.
    {"mov(x0, 0x10000); mov(w0, -1); mov(x0, 0x5555555555555555);", "d2a00020 12800000 b200f3e0 d65f03c0"},
    {"and(x0, x1, 0xff); bic(x0, x1, 0xff);", "92401c20 9278dc20 d65f03c0"},
    {"add(x0, x1, -16); add(x0, x1, 0x1000); add(sp, sp, 16); mov(x29, sp);",
     "d1004020 91400420 910043ff 910003fd d65f03c0"},
    {"cset(x0, eq); lsl(x0, x1, 3); ror(w0, w1, 8); smull(x0, w1, w2);", "9a9f17e0 d37df020 13812020 9b227c20 d65f03c0"},
    {"add(x0, x1, w2); cmp(sp, x1); neg(x0, x1, lsl(2));", "8b224020 eb2163ff cb010be0 d65f03c0"},
    // Loads and stores.
    {"ldr(x0, [x1 + 8]); ldr(x0, [x1 + 3]); ldr(w0, [x1], 4);", "f9400420 f8403020 b8404420 d65f03c0"},
    {"ldr(x0, [x1 + x2, lsl(3)]); ldr(x0, [x1 + w2, uxtw()]);", "f8627820 f8624820 d65f03c0"},
    {"ldr(x0, l); label(l);", "58000020 d65f03c0"},
    {"stp(x29, x30, [sp - 16]!); stxr(w2, x0, [x1]);", "a9bf7bfd c8027c20 d65f03c0"},
    // Write-back to the register stored: the zero register or a floating-point one is another register.
    {"str(xzr, [sp - 16]!); str(d1, [x1], 8);", "f81f0fff fc008421 d65f03c0"},
    {"ldr(x0, [a + b]);", "f8616800 d65f03c0", "a b"},
    // Forms llvm-mc does not take: uxtx as a load's index extend, isb with a barrier name.
    {"ldr(x0, [x1 + x2, uxtx(3)]); isb(ish);", "f8627820 d5033bdf d65f03c0"},
    // Where a parameter stands, its position decides its width.
    {"add(x0, x1, a, sxtw());", "8b20c020 d65f03c0", "a"},
    {"smull(x0, a, b);", "9b217c00 d65f03c0", "a b"},
    {"fmov(s0, a); fmov(d1, a);", "1e270000 9e670001 d65f03c0", "a"},
    {"stxr(a, x1, [x2]); ldxrb(a, [x1]); ldrb(a, [x1]);", "c8007c41 085f7c20 39400020 d65f03c0", "a"},
    {"sxtb(a, b); uxtb(a, b);", "93401c20 53001c20 d65f03c0", "a b"},
    {"ldp(a, w5, [sp]);", "294017e0 d65f03c0", "a"},
};

TEST(A64Words, Encode) {
    for (const WordCase &c : WORDS) {
        A64Result r = a64_assemble(c.body, c.params);
        EXPECT_EQ(r.parse_error, "") << c.body;
        EXPECT_TRUE(r.ok) << c.body << ": " << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_EQ(a64_hex(a64_words(r.bytes)), c.words) << c.body;
    }
}

// The value a logical-immediate field stands for, decoded the way the processor does; false
// for a reserved field or one whose rotation is written with bits above the element's size.
bool decode_bitmask(u32 field, u32 width, u64 *out) {
    u32 n = field >> 12, immr = (field >> 6) & 63, imms = field & 63;
    u32 combined = n << 6 | (~imms & 63);
    if (combined == 0) return false;
    u32 len = 31 - u32(__builtin_clz(combined));
    u32 e = 1u << len;
    if (len < 1 || e > width || immr >= e) return false;
    u32 levels = e - 1;
    if ((imms & levels) == levels) return false;  // all ones
    if ((imms & ~levels & 63) != (~(2 * e - 1) & 63 & ~levels)) return false;  // the size bits of imms
    u32 k = (imms & levels) + 1, r = immr;
    u64 mask = e == 64 ? ~u64(0) : (u64(1) << e) - 1;
    u64 run = (u64(1) << k) - 1;
    u64 elem = r ? ((run >> r) | (run << (e - r))) & mask : run;
    u64 v = 0;
    for (u32 i = 0; i < width; i += e) v |= elem << i;
    *out = v;
    return true;
}

TEST(A64Bitmask, EveryFieldRoundTrips) {
    for (u32 width : {32u, 64u}) {
        u32 valid = 0;
        for (u32 field = 0; field < (width == 64 ? 8192u : 4096u); field++) {
            u64 v;
            u32 got;
            if (!decode_bitmask(field, width, &v)) continue;
            valid++;
            ASSERT_TRUE(a64::bitmask_imm(v, width, &got)) << std::hex << v;
            EXPECT_EQ(got, field) << std::hex << v;
        }
        EXPECT_EQ(valid, width == 64 ? 5334u : 1302u);
    }
    u32 f;
    for (u64 v : {u64(0), ~u64(0), u64(5), u64(0x12345), u64(0x8000000000000005)})
        EXPECT_FALSE(a64::bitmask_imm(v, 64, &f)) << std::hex << v;
    EXPECT_FALSE(a64::bitmask_imm(0xffffffff, 32, &f));
    EXPECT_FALSE(a64::bitmask_imm(u64(1) << 32, 32, &f));
    EXPECT_TRUE(a64::bitmask_imm(u64(-2), 32, &f));  // the low 32 bits of a negative value
    EXPECT_FALSE(a64::bitmask_imm(u64(-(i64(1) << 32) - 1), 32, &f));
}

TEST(A64Run, OutputsAreCopiedOnlyOnSuccess) {
    Arena *arena = vesk_arena_create(0);
    AstFn *fn = asm_source_fn(arena, ASM_SOURCE_A64, "", "nop();");
    ASSERT_NE(fn, nullptr);
    u8 *bytes = reinterpret_cast<u8 *>(1);
    u32 len = 7;
    u64 *refs = reinterpret_cast<u64 *>(1);
    u32 ref_count = 7;
    ASSERT_TRUE(asm_a64_encode(arena, fn, nullptr, nullptr, &bytes, &len, &refs, &ref_count, nullptr, nullptr));
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
    EXPECT_EQ(refs, nullptr);  // no references: the pointer stays null
    EXPECT_EQ(ref_count, 0u);

    AstFn *bad = asm_source_fn(arena, ASM_SOURCE_A64, "", "nop(); frob();");
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(asm_a64_encode(arena, bad, nullptr, nullptr, &bytes, &len, &refs, &ref_count, nullptr, nullptr));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(asm_a64_check(bad, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(asm_a64_check(fn, nullptr, nullptr, nullptr, nullptr));
    vesk_arena_destroy(arena);
}

TEST(A64Run, FunctionReferencesRecordTheirWords) {
    A64Result r = a64_assemble("nop(); bl(g); adr(x1, f); b(g);", "", "f g");
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_EQ(a64_hex(a64_words(r.bytes)), "d503201f 94000000 10000001 14000000");
    ASSERT_EQ(r.refs.size(), 3u);
    EXPECT_EQ(r.refs[0], u64(4) | u64(1) << 32);
    EXPECT_EQ(r.refs[1], u64(8) | u64(0) << 32);
    EXPECT_EQ(r.refs[2], u64(12) | u64(1) << 32);
}

TEST(A64Run, LabelsWinOverFunctions) {
    A64Result r = a64_assemble("label(f); b(f);", "", "f");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.refs.empty());
    EXPECT_EQ(a64_hex(a64_words(r.bytes)), "14000000");
}

TEST(A64Run, ManyLabelsAndTheLimit) {
    std::string body;
    for (int i = 0; i < 256; i++) body += "label(l" + std::to_string(i) + "); b(l" + std::to_string(i) + ");";
    A64Result r = a64_assemble(body.c_str());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes.size(), 256u * 4);
    body += "label(one_more);";
    r = a64_assemble(body.c_str());
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("too many labels"), std::string::npos);
}

TEST(A64Run, FixupLimit) {
    std::string body = "label(l);";
    for (int i = 0; i < 1024; i++) body += "b(l);";
    EXPECT_TRUE(a64_assemble(body.c_str()).ok);
    body += "cbz(x0, l);";
    A64Result r = a64_assemble(body.c_str());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("too many label references in one function"), std::string::npos);
}

TEST(A64Run, FunctionReferenceLimit) {
    std::string body;
    for (int i = 0; i < 1024; i++) body += "bl(f);";
    EXPECT_TRUE(a64_assemble(body.c_str(), "", "f").ok);
    body += "adr(x0, f);";
    A64Result r = a64_assemble(body.c_str(), "", "f");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("too many function references"), std::string::npos);
}

// Padding to a target offset with align and nop, so that branch limits can be reached.
std::string pad_from(u32 at, u32 target) {
    std::string s;
    while (target - at >= 8) {
        u32 p = 4096;
        while (((at + 4 + p - 1) & ~(p - 1)) > target) p /= 2;
        s += "nop(); align(" + std::to_string(p) + ");";
        at = (at + 4 + p - 1) & ~(p - 1);
    }
    while (at < target) {
        s += "nop();";
        at += 4;
    }
    return s;
}

struct Reach {
    const char *branch;  // with the label l as its target
    u32 limit;           // the farthest label ahead it reaches
};

TEST(A64Run, BranchesReachTheirLimitAndNoFurther) {
    const Reach reaches[] = {{"cbz(x0, l);", 1048572}, {"b_ne(l);", 1048572}, {"ldr(x0, l);", 1048572},
                             {"tbz(x0, 1, l);", 32764}, {"adr(x0, l);", 1048572}};
    for (const Reach &c : reaches) {
        std::string body = std::string(c.branch) + pad_from(4, c.limit) + "label(l);";
        A64Result r = a64_assemble(body.c_str());
        ASSERT_TRUE(r.ok) << c.branch << (r.errors.empty() ? "" : r.errors[0]);
        ASSERT_EQ(r.bytes.size(), c.limit + 4) << c.branch;
        body = std::string(c.branch) + pad_from(4, c.limit + 4) + "label(l);";
        r = a64_assemble(body.c_str());
        ASSERT_EQ(r.errors.size(), 1u) << c.branch;
        EXPECT_EQ(r.errors[0],
                  "1:1: a branch is too far for its offset (b_<cond>, cbz, cbnz and ldr reach 1 MiB, tbz and tbnz 32 KiB)");
    }
    // Behind: the most negative offsets.
    for (const char *b : {"cbz(x0, l);", "tbz(x0, 1, l);"}) {
        u32 limit = b[0] == 't' ? 32768 : 1048576;
        std::string body = "label(l);" + pad_from(0, limit) + b;
        EXPECT_TRUE(a64_assemble(body.c_str()).ok) << b;
        body = "label(l);" + pad_from(0, limit + 4) + b;
        EXPECT_FALSE(a64_assemble(body.c_str()).ok) << b;
    }
}

TEST(A64Run, AdrReachesAnyByte) {
    std::string body = "adr(x0, l);" + pad_from(4, 1048572) + "db(1, 2, 3); label(l); db(0); ";
    A64Result r = a64_assemble(body.c_str());
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_EQ(a64_words(r.bytes)[0], 0x70000000u | 0x3ffffu << 5);  // d = 1048575
    body = "adr(x0, l);" + pad_from(4, 1048576) + "label(l);";
    r = a64_assemble(body.c_str());
    ASSERT_EQ(r.errors.size(), 1u);
}

TEST(A64Run, ParameterCheckFollowsSourceOrder) {
    // Written through its alias the parameter's register may be read again by name only
    // before the write.
    EXPECT_TRUE(a64_assemble("add(x1, a, 1); mov(x0, a);", "a").ok);
    A64Result r = a64_assemble("mov(x0, 1); add(x0, a, 1);", "a");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0],
              "1:13: parameter 'a' arrives in x0, which an instruction above overwrites: read the parameters before "
              "writing their registers");
    // Reading through the alias is not checked; assigning the parameter by name does not mark.
    EXPECT_TRUE(a64_assemble("mov(x0, 1); add(x0, arg0, 1);", "a").ok);
    EXPECT_TRUE(a64_assemble("mov(a, 1); add(x1, a, 1);", "a").ok);
    // Labels and branches do not clear the marks; calls write x0 to x17 and x30.
    EXPECT_FALSE(a64_assemble("b(l); mov(x1, 2); label(l); mov(x0, b);", "a b").ok);
    EXPECT_FALSE(a64_assemble("bl(f); ret(b);", "a b", "f").ok);
    EXPECT_TRUE(a64_assemble("mov(x2, 1); cmp(x2, 1); str(x1, [x2]); mov(x0, b);", "a b").ok);
    // Writeback and post-index write the base; loads of a pair write both registers.
    EXPECT_FALSE(a64_assemble("ldr(x2, [x1], 8); mov(x0, b);", "a b").ok);
    EXPECT_FALSE(a64_assemble("ldr(x2, [x1 + 8]!); mov(x0, b);", "a b").ok);
    EXPECT_FALSE(a64_assemble("ldp(x2, x1, [sp]); mov(x0, b);", "a b").ok);
    EXPECT_TRUE(a64_assemble("ldr(x2, [sp], 16); str(x2, [x1 + 8]); mov(x0, b);", "a b").ok);
    // The index of a memory operand is checked too, whether the base names a parameter or not.
    for (const char *body : {"mov(w1, 0); ldr(x0, [sp + b]);", "mov(w1, 0); ldr(x0, [a + b]);"}) {
        r = a64_assemble(body, "a b");
        ASSERT_EQ(r.errors.size(), 1u) << body;
        EXPECT_NE(r.errors[0].find("parameter 'b' arrives in x1"), std::string::npos) << body;
    }
    EXPECT_TRUE(a64_assemble("mov(x2, 0); ldr(x0, [a + b, lsl(3)]);", "a b").ok);
    // Width does not matter: w1 marks x1.
    EXPECT_FALSE(a64_assemble("mov(w1, 0); mov(x0, b);", "a b").ok);
}

TEST(A64Run, ErrorsWithoutACallbackStillFail) {
    Arena *arena = vesk_arena_create(0);
    AstFn *fn = asm_source_fn(arena, ASM_SOURCE_A64, "", "ldr(x0, [x1 + 32768]);");
    ASSERT_NE(fn, nullptr);
    EXPECT_FALSE(asm_a64_check(fn, nullptr, nullptr, nullptr, nullptr));
    vesk_arena_destroy(arena);
}

}  // namespace
