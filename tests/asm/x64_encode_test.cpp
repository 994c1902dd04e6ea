// Byte-exact encodings of the x86-64 assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "asm/x64_run.h"

namespace {

struct Encoding {
    i32 bits;  // 0: a function body (its implicit ret is checked and dropped); 16 or 32: a blob
    const char *body;
    const char *hex;
};

// The mnemonic of the body's last instruction.
std::string last_mnemonic(const std::string &body) {
    size_t end = body.find_last_of(';');
    if (end == std::string::npos) return "";
    size_t start = body.find_last_of(';', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string m = body.substr(start, body.find('(', start) - start);
    m.erase(0, m.find_first_not_of(' '));
    return m;
}

bool gets_implicit_ret(const char *body) {
    std::string m = last_mnemonic(body);
    return m != "ret" && m != "jmp" && m != "iretq" && m != "retfq";
}

void expect_encodings(const Encoding *cases, size_t n, const X64Options &base = {}) {
    for (size_t i = 0; i < n; i++) {
        const Encoding &c = cases[i];
        X64Options o = base;
        o.bits = c.bits;
        X64Result r = x64_assemble(c.body, o);
        ASSERT_TRUE(r.parse_error.empty()) << c.body << ": " << r.parse_error;
        ASSERT_TRUE(r.ok) << c.body << ": " << (r.errors.empty() ? "" : r.errors[0]);
        std::vector<u8> bytes = r.bytes;
        if (c.bits == 0 && gets_implicit_ret(c.body)) {
            ASSERT_FALSE(bytes.empty()) << c.body;
            EXPECT_EQ(bytes.back(), 0xc3) << c.body << ": no implicit ret";
            bytes.pop_back();
        }
        EXPECT_EQ(x64_hex(bytes), c.hex) << c.body;
    }
}

}  // namespace

TEST(X64Encode, GeneralMovesAndAddressing) {
    static const Encoding cases[] = {
        {0, "mov(rax, [rsp + 8]);", "48 8b 44 24 08"},
        {0, "mov([rbp - 8], rcx);", "48 89 4d f8"},
        {0, "mov(rax, [r13]);", "49 8b 45 00"},
        {0, "mov(rax, [r12]);", "49 8b 04 24"},
        {0, "mov(rax, [rbp]);", "48 8b 45 00"},
        {0, "mov(eax, [rsp]);", "8b 04 24"},
        {0, "mov(rax, [rbx + 127]);", "48 8b 43 7f"},
        {0, "mov(rax, [rbx + 128]);", "48 8b 83 80 00 00 00"},
        {0, "mov(rax, [rbx - 128]);", "48 8b 43 80"},
        {0, "mov(rax, [rbx - 129]);", "48 8b 83 7f ff ff ff"},
        {0, "mov(r15, [rsp + 0x7fffffff]);", "4c 8b bc 24 ff ff ff 7f"},
        {0, "mov(rax, [rax - 0x80000000]);", "48 8b 80 00 00 00 80"},
        {0, "mov(sil, 1);", "40 b6 01"},
        {0, "mov(al, dil);", "40 88 f8"},
        {0, "mov(r8b, [rax]);", "44 8a 00"},
        {0, "mov([rax], bl);", "88 18"},
        {0, "mov(ax, [rax]);", "66 8b 00"},
        {0, "mov(r9w, r10w);", "66 45 89 d1"},
        {0, "mov(rax, rbx);", "48 89 d8"},
        {0, "mov(r8, r9);", "4d 89 c8"},
        {0, "mov(eax, 1);", "b8 01 00 00 00"},
        {0, "mov(eax, 0xffffffff);", "b8 ff ff ff ff"},
        {0, "mov(eax, -1);", "b8 ff ff ff ff"},
        {0, "mov(r10d, 5);", "41 ba 05 00 00 00"},
        {0, "mov(ax, 65535);", "66 b8 ff ff"},
        {0, "mov(al, -128);", "b0 80"},
        {0, "mov(al, 255);", "b0 ff"},
        {0, "mov(rax, 1);", "48 c7 c0 01 00 00 00"},
        {0, "mov(rax, -1);", "48 c7 c0 ff ff ff ff"},
        {0, "mov(rax, 0x7fffffff);", "48 c7 c0 ff ff ff 7f"},
        {0, "mov(rax, 0x80000000);", "48 b8 00 00 00 80 00 00 00 00"},
        {0, "mov(rax, 0x100000000);", "48 b8 00 00 00 00 01 00 00 00"},
        {0, "mov(r11, -0x8000000000000000);", "49 bb 00 00 00 00 00 00 00 80"},
        {0, "mov(rax, [fs + 0x28]);", "64 48 8b 04 25 28 00 00 00"},
        {0, "mov([gs + 0], rcx);", "65 48 89 0c 25 00 00 00 00"},
        {0, "lea(rax, [rsp + 16]);", "48 8d 44 24 10"},
        {0, "lea(eax, [rbx - 1]);", "8d 43 ff"},
        {0, "lea(ax, [rbx]);", "66 8d 03"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, ControlAndSegmentRegisters) {
    static const Encoding cases[] = {
        {0, "mov(cr8, rax);", "44 0f 22 c0"},
        {0, "mov(cr3, r9);", "41 0f 22 d9"},
        {0, "mov(rdx, cr4);", "0f 20 e2"},
        {32, "mov(cr0, eax);", "0f 22 c0"},
        {32, "mov(ecx, cr2);", "0f 20 d1"},
        {0, "mov(ds, ax);", "66 8e d8"},
        {0, "mov(ss, eax);", "8e d0"},
        {0, "mov(fs, rax);", "48 8e e0"},
        {16, "mov(es, ax);", "8e c0"},
        {16, "mov(ds, eax);", "66 8e d8"},
        {0, "mov(ax, ds);", "66 8c d8"},
        {0, "mov(eax, cs);", "8c c8"},
        {0, "mov(r8, gs);", "49 8c e8"},
        {16, "mov(ax, ss);", "8c d0"},
        {16, "mov(eax, ds);", "66 8c d8"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, ArithmeticShiftsAndUnary) {
    static const Encoding cases[] = {
        {0, "add(rsp, 8);", "48 83 c4 08"},
        {0, "add(eax, 0xffffffff);", "83 c0 ff"},
        {0, "add(eax, 0x80);", "81 c0 80 00 00 00"},
        {0, "add(ax, 0xffff);", "66 83 c0 ff"},
        {0, "add(ax, 0x1234);", "66 81 c0 34 12"},
        {0, "sub(rax, -0x80000000);", "48 81 e8 00 00 00 80"},
        {0, "cmp(al, 200);", "80 f8 c8"},
        {0, "and(sil, 1);", "40 80 e6 01"},
        {0, "or(r9b, 0x7f);", "41 80 c9 7f"},
        {0, "xor(eax, eax);", "31 c0"},
        {0, "xor(r8, [rbx]);", "4c 33 03"},
        {0, "add([rax], rcx);", "48 01 08"},
        {0, "sub([rsp + 8], dl);", "28 54 24 08"},
        {0, "cmp(r12d, [r12]);", "45 3b 24 24"},
        {0, "test(rax, 1);", "48 f7 c0 01 00 00 00"},
        {0, "test(al, 0x80);", "f6 c0 80"},
        {0, "test(cx, 0xffff);", "66 f7 c1 ff ff"},
        {0, "test(rax, rbx);", "48 85 d8"},
        {0, "test([rdi], bpl);", "40 84 2f"},
        {0, "shl(rax, 1);", "48 d1 e0"},
        {0, "shl(rax, 3);", "48 c1 e0 03"},
        {0, "shl(eax, cl);", "d3 e0"},
        {0, "shr(r10w, 15);", "66 41 c1 ea 0f"},
        {0, "sar(dil, 7);", "40 c0 ff 07"},
        {0, "sar(al, 0);", "c0 f8 00"},
        {0, "shl(rax, 63);", "48 c1 e0 3f"},
        {0, "inc(rax);", "48 ff c0"},
        {0, "dec(r15d);", "41 ff cf"},
        {0, "not(bl);", "f6 d3"},
        {0, "neg(spl);", "40 f6 dc"},
        {0, "rdrand(rax);", "48 0f c7 f0"},
        {0, "rdseed(r9d);", "41 0f c7 f9"},
        {0, "rdrand(ax);", "66 0f c7 f0"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, StackPortsExchangeAndSystem) {
    static const Encoding cases[] = {
        {0, "push(r12);", "41 54"},
        {0, "push(rbx);", "53"},
        {0, "pop(r15);", "41 5f"},
        {0, "push(-1);", "6a ff"},
        {0, "push(127);", "6a 7f"},
        {0, "push(128);", "68 80 00 00 00"},
        {0, "push(-0x80000000);", "68 00 00 00 80"},
        {16, "push(0xffff);", "68 ff ff"},
        {16, "push(ax);", "50"},
        {16, "push(eax);", "66 50"},
        {32, "pop(bx);", "66 5b"},
        {32, "push(0x12345678);", "68 78 56 34 12"},
        {0, "in(al, dx);", "ec"},
        {0, "out(dx, al);", "ee"},
        {0, "in(eax, 0x60);", "e5 60"},
        {0, "in(ax, dx);", "66 ed"},
        {0, "out(255, eax);", "e7 ff"},
        {16, "in(eax, dx);", "66 ed"},
        {16, "out(0x80, al);", "e6 80"},
        {0, "xchg(rax, rbx);", "48 87 c3"},
        {0, "xchg(cl, sil);", "40 86 ce"},
        {0, "xchg([rsp], eax);", "87 04 24"},
        {0, "xchg(r8, [rdx + 4]);", "4c 87 42 04"},
        {0, "lock_cmpxchg([rdi], rsi);", "f0 48 0f b1 37"},
        {0, "lock_cmpxchg([rax], cl);", "f0 0f b0 08"},
        {0, "lock_xadd([r8 + 8], eax);", "f0 41 0f c1 40 08"},
        {0, "lock_xadd([gs + 16], rax);", "65 f0 48 0f c1 04 25 10 00 00 00"},
        // The lock prefix follows the segment, address-size and operand-size prefixes.
        {0, "lock_cmpxchg([fs + 8], cx);", "64 66 f0 0f b1 0c 25 08 00 00 00"},
        {16, "lock_xadd([ebx], ax);", "67 f0 0f c1 03"},
        {16, "lock_xadd([di], eax);", "66 f0 0f c1 05"},
        {0, "lgdt([rax]);", "0f 01 10"},
        {0, "lidt([r9 + 2]);", "41 0f 01 59 02"},
        {0, "invlpg([rdi]);", "0f 01 3f"},
        {0, "fxsave([rsp]);", "48 0f ae 04 24"},
        {0, "fxrstor([rbx]);", "48 0f ae 0b"},
        {0, "clflush([rsi]);", "0f ae 3e"},
        {0, "clflushopt([rsi]);", "66 0f ae 3e"},
        {16, "lgdt([bx]);", "66 0f 01 17"},
        {16, "lidt([si + 4]);", "66 0f 01 5c 04"},
        {32, "lgdt([eax]);", "0f 01 10"},
        {16, "invlpg([ebx]);", "67 0f 01 3b"},
        {0, "ltr(ax);", "0f 00 d8"},
        {0, "ltr(r9w);", "41 0f 00 d9"},
        {0, "jmp(rax);", "ff e0"},
        {0, "call(r11);", "41 ff d3"},
        {32, "call(eax);", "ff d0"},
        {16, "jmp(bx);", "ff e3"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, SixteenAndThirtyTwoBitAddressing) {
    static const Encoding cases[] = {
        {16, "mov(eax, 1);", "66 b8 01 00 00 00"},
        {16, "mov(ax, 0x1234);", "b8 34 12"},
        {16, "mov(ax, [bp]);", "8b 46 00"},
        {16, "mov(ax, [bx]);", "8b 07"},
        {16, "mov(ax, [si + 1]);", "8b 44 01"},
        {16, "mov(ax, [di - 2]);", "8b 45 fe"},
        {16, "mov(ax, [bx + 0x1234]);", "8b 87 34 12"},
        {16, "mov(ax, [bx + 65535]);", "8b 87 ff ff"},
        {16, "mov(ax, [bx - 32768]);", "8b 87 00 80"},
        {16, "mov(ax, [ebx]);", "67 8b 03"},
        {16, "mov(eax, [esp + 4]);", "67 66 8b 44 24 04"},
        {16, "mov(al, [fs + 0x10]);", "64 8a 06 10 00"},
        {32, "mov(eax, [ebx]);", "8b 03"},
        {32, "mov(ax, [ebp]);", "66 8b 45 00"},
        {32, "mov(eax, [fs + 0x30]);", "64 8b 04 25 30 00 00 00"},
        {32, "add(ecx, [edx + 0x100]);", "03 8a 00 01 00 00"},
        {16, "bits(32); mov(eax, [ebx]);", "8b 03"},
        {16, "bits(64); mov(rax, rbx);", "48 89 d8"},
        {32, "bits(16); mov(ax, [bx]);", "8b 07"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, FixedSequences) {
    static const Encoding cases[] = {
        {0, "cli(); sti(); hlt(); pause(); nop(); int3(); ud2();",
         "fa fb f4 f3 90 90 cc 0f 0b"},
        {0, "cpuid(); rdtsc(); rdmsr(); wrmsr(); swapgs(); wbinvd();",
         "0f a2 0f 31 0f 32 0f 30 0f 01 f8 0f 09"},
        {0, "monitor(); mwait(); mfence(); lfence(); sfence();",
         "0f 01 c8 0f 01 c9 0f ae f0 0f ae e8 0f ae f8"},
        {0, "cld(); std(); syscall(); sysretq(); stac(); clac(); pushfq(); popfq();",
         "fc fd 0f 05 48 0f 07 0f 01 cb 0f 01 ca 9c 9d"},
        {0, "rep_movsb(); rep_stosb(); rep_movsq(); rep_stosq();",
         "f3 a4 f3 aa f3 48 a5 f3 48 ab"},
        {0, "nop(); ret();", "90 c3"},
        {0, "iretq();", "48 cf"},
        {0, "retfq();", "48 cb"},
        {16, "cli(); hlt();", "fa f4"},
    };
    for (const Encoding &c : cases) {
        X64Options o;
        o.bits = c.bits;
        X64Result r = x64_assemble(c.body, o);
        ASSERT_TRUE(r.ok) << c.body << ": " << (r.errors.empty() ? "" : r.errors[0]);
        std::string want = c.hex;
        if (c.bits == 0 && gets_implicit_ret(c.body)) want += " c3";
        EXPECT_EQ(x64_hex(r.bytes), want) << c.body;
    }
}

TEST(X64Encode, LabelsJumpsAndFixups) {
    static const Encoding cases[] = {
        // Backward and forward rel32 jumps, measured from the end of the field.
        {0, "label(top); nop(); jmp(top);", "90 e9 fa ff ff ff"},
        {0, "jmp(end); nop(); label(end); ret();", "e9 01 00 00 00 90 c3"},
        {0, "je(l); jne(l); label(l); ret();", "0f 84 06 00 00 00 0f 85 00 00 00 00 c3"},
        {0, "label(l); jnle(l); jc(l); jnae(l); jz(l); ret();",
         "0f 8f fa ff ff ff 0f 82 f4 ff ff ff 0f 82 ee ff ff ff 0f 84 e8 ff ff ff c3"},
        {16, "je(l); nop(); label(l);", "0f 84 01 00 90"},
        {16, "label(l); jmp(l);", "e9 fd ff"},
        {32, "jmp(l); label(l);", "e9 00 00 00 00"},
        // A label in memory: RIP-relative in 64-bit code, absolute in 16 and 32-bit blobs.
        {16, "bits(64); mov(rax, [l + 4]); label(l);", "48 8b 05 04 00 00 00"},
        {32, "mov(eax, [l]); label(l);", "8b 05 06 00 00 00"},
        {32, "mov(eax, [l + 2]); label(l);", "8b 05 08 00 00 00"},
        {16, "mov(ax, [l]); label(l);", "8b 06 04 00"},
        {16, "lgdt([gdtr]); label(gdtr);", "66 0f 01 16 06 00"},
        // Labels as values and data.
        {16, "nop(); label(l); mov(ax, l);", "90 b8 01 00"},
        {32, "mov(ecx, l); label(l);", "b9 05 00 00 00"},
        {16, "bits(64); mov(rax, l); label(l);", "48 b8 0a 00 00 00 00 00 00 00"},
        {16, "label(l); db(l); dw(l); dd(l); dq(l);",
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {16, "ljmp(8, l); label(l);", "ea 05 00 08 00"},
        {16, "ljmpl(0x10, l); label(l);", "66 ea 08 00 00 00 10 00"},
        {32, "ljmp(8, l); label(l);", "ea 07 00 00 00 08 00"},
        {32, "ljmpl(8, l); label(l);", "ea 07 00 00 00 08 00"},
        // lea of a label takes its run address in every mode.
        {16, "bits(64); lea(rax, l); label(l);", "48 8d 05 00 00 00 00"},
        {0, "lea(rcx, l); label(l); ret();", "48 8d 0d 00 00 00 00 c3"},
        {32, "lea(eax, l); label(l);", "8d 05 06 00 00 00"},
        {16, "lea(ax, l); label(l);", "8d 06 04 00"},
        {16, "lea(eax, l); label(l);", "66 8d 06 05 00"},
        // A 2-byte register in 32-bit code takes the label's address as a 16-bit one.
        {32, "lea(ax, l); label(l);", "67 66 8d 06 06 00"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, OriginIsAddedToAbsoluteAddresses) {
    struct Case {
        i32 bits;
        i64 org;
        const char *body;
        const char *hex;
    } cases[] = {
        {16, 0x7c00, "cli(); xor(ax, ax); jmp(start); label(start); mov(ax, start);",
         "fa 31 c0 e9 00 00 b8 06 7c"},
        {16, 0x7c00, "nop(); nop(); nop(); nop(); nop(); label(start); mov(ax, start);",
         "90 90 90 90 90 b8 05 7c"},
        {32, 0x100000, "mov(eax, [l]); label(l);", "8b 05 06 00 10 00"},
        {32, 0x100000, "lea(edx, l); label(l);", "8d 15 06 00 10 00"},
        {32, 0xfff0, "lea(ax, l); label(l);", "67 66 8d 06 f6 ff"},
        {16, 0x7c00, "lea(eax, l); label(l);", "66 8d 06 05 7c"},
        {16, 0x7c00, "lea(si, msg); label(msg); db(72, 105);", "8d 36 04 7c 48 69"},
        {16, 0x7c00, "label(l); dw(l); dd(l);", "00 7c 00 7c 00 00"},
        {16, 0x1000, "ljmp(0x18, l); label(l);", "ea 05 10 18 00"},
        // A relative jump does not depend on the origin.
        {32, 0x100000, "jmp(l); label(l);", "e9 00 00 00 00"},
    };
    for (const Case &c : cases) {
        X64Options o;
        o.bits = c.bits;
        o.has_org = true;
        o.org = c.org;
        X64Result r = x64_assemble(c.body, o);
        ASSERT_TRUE(r.ok) << c.body << ": " << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_EQ(x64_hex(r.bytes), c.hex) << c.body;
    }
}

TEST(X64Encode, Directives) {
    static const Encoding cases[] = {
        {16, "db(1, -1, 255, -128);", "01 ff ff 80"},
        {16, "dw(0x1234, -32768, 65535);", "34 12 00 80 ff ff"},
        {16, "dd(-2147483648, 4294967295);", "00 00 00 80 ff ff ff ff"},
        {16, "dq(-1, 0x0102030405060708);", "ff ff ff ff ff ff ff ff 08 07 06 05 04 03 02 01"},
        {16, "nop(); align(4);", "90 90 90 90"},
        {16, "align(4);", ""},
        {16, "nop(); align(3); nop();", "90 90 90 90"},
        {16, "align(1); nop();", "90"},
        {0, "db(0xc3);", "c3"},
        {0, "nop(); label(l);", "90"},
    };
    expect_encodings(cases, std::size(cases));
}

TEST(X64Encode, ImplicitReturn) {
    struct Case {
        i32 bits;
        const char *body;
        const char *hex;
    } cases[] = {
        {0, "", "c3"},
        {16, "", ""},
        {32, "nop();", "90"},
        {0, "nop();", "90 c3"},
        {0, "ret();", "c3"},
        {0, "jmp(rax);", "ff e0"},
        {0, "label(l); jmp(l);", "e9 fb ff ff ff"},
        {0, "iretq();", "48 cf"},
        {0, "retfq();", "48 cb"},
        {0, "ret(); label(after);", "c3 c3"},
        {0, "db(0xc3);", "c3 c3"},
    };
    for (const Case &c : cases) {
        X64Options o;
        o.bits = c.bits;
        X64Result r = x64_assemble(c.body, o);
        ASSERT_TRUE(r.ok) << c.body;
        EXPECT_EQ(x64_hex(r.bytes), c.hex) << c.body;
    }
}

TEST(X64Encode, ParametersTakeTheirConventionsRegisters) {
    struct Case {
        i32 convention;
        const char *body;
        const char *hex;
    } cases[] = {
        {0, "mov(rax, a);", "48 89 c8"},
        {1, "mov(rax, a);", "48 89 f8"},
        {0, "mov(eax, b);", "89 d0"},
        {1, "mov(eax, b);", "89 f0"},
        {0, "mov(rax, [c + 8]);", "49 8b 40 08"},
        {1, "mov(rax, [c + 8]);", "48 8b 42 08"},
        {0, "add(d, 1);", "49 83 c1 01"},
        {1, "add(d, 1);", "48 83 c1 01"},
        {0, "mov(al, arg3);", "44 88 c8"},
        {1, "mov(al, arg1);", "40 88 f0"},
        {0, "mov(a, b);", "48 89 d1"},
        {0, "push(a); pop(arg3);", "51 41 59"},
        {0, "ltr(a);", "0f 00 d9"},
        {1, "shl(a, cl);", "48 d3 e7"},
        {1, "xchg(a, [b]);", "48 87 3e"},
    };
    for (const Case &c : cases) {
        X64Options o;
        o.params = "a b c d";
        o.convention = c.convention;
        X64Result r = x64_assemble(c.body, o);
        ASSERT_TRUE(r.ok) << c.body << ": " << (r.errors.empty() ? "" : r.errors[0]);
        std::vector<u8> bytes = r.bytes;
        bytes.pop_back();
        EXPECT_EQ(x64_hex(bytes), c.hex) << c.convention << " " << c.body;
    }
}

TEST(X64Encode, FunctionReferences) {
    X64Options o;
    o.fnref = x64_names_fnref;
    o.fnref_user = const_cast<char *>("f g h");
    X64Result r = x64_assemble("call(f); lea(rax, h); jmp(g);", o);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(x64_hex(r.bytes), "e8 00 00 00 00 48 8d 05 00 00 00 00 e9 00 00 00 00");
    ASSERT_EQ(r.refs.size(), 3u);
    EXPECT_EQ(asm_fn_ref_offset(r.refs[0]), 1u);
    EXPECT_EQ(asm_fn_ref_fn(r.refs[0]), 0);
    EXPECT_EQ(asm_fn_ref_offset(r.refs[1]), 8u);
    EXPECT_EQ(asm_fn_ref_fn(r.refs[1]), 2);
    EXPECT_EQ(asm_fn_ref_offset(r.refs[2]), 13u);
    EXPECT_EQ(asm_fn_ref_fn(r.refs[2]), 1);

    // A label shadows a function of the same name; registers and parameters shadow both.
    o.params = "h";
    r = x64_assemble("label(g); jmp(g); mov(rax, h);", o);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.refs.empty());
    EXPECT_EQ(x64_hex(r.bytes), "e9 fb ff ff ff 48 89 c8 c3");
}
