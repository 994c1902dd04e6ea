// The x64 back end's encoders against llvm-mc: every shape of the memory form (each base with
// its special cases, each scale, displacements 0, 8 and 32 bits, the REX the byte registers
// sil and dil need), the register forms, the frame-relative and sized moves and every fixed
// form, decoded and compared with the instruction each one is meant to be. The forms whose
// bytes are fixed (the 7-byte sub rsp, movabs, the stack probe, the NOPs) are also compared
// byte for byte. Skips when llvm-mc is not installed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x64/encode.h"
#include "x64/llvm_mc.h"

namespace {

// All three tables are indexed by the register's number in the instruction encoding, the same
// number RAX, RCX and the other constants carry. That order is why rcx and rdx come before rbx.
const char *const N64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                           "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char *const N32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                           "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char *const N8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                          "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// One encoded sequence and the exact text it must decode to. The comparison is of whole strings,
// so an extra instruction or another spelling of an operand counts as a failure.
struct Form {
    std::vector<u8> bytes;
    std::string want;  // llvm-mc's Intel text, squeezed; instructions joined by "; "
};

// Runs the emitter on a fresh, zeroed buffer and copies the bytes out before the buffer is freed.
// The emitters append, so one call may produce several instructions.
std::vector<u8> encode(const std::function<void(XBuf *)> &emit) {
    XBuf b{};
    emit(&b);
    std::vector<u8> out(b.bytes, b.bytes + b.len);
    xbuf_free(&b);
    return out;
}

// "[base + scale*index + disp]" as llvm-mc prints it.
std::string mem_text(const XMem &m) {
    // An index of -1 means there is none, and a scale of 1 is not printed. Base rbx, index rcx,
    // scale 4 and displacement 32 give "[rbx + 4*rcx + 32]". A displacement of 0 leaves no trace
    // in the text even where the encoding must carry a zero byte for it.
    std::string s = "[" + std::string(N64[m.base]);
    if (m.index >= 0) s += " + " + (m.scale > 1 ? std::to_string(m.scale) + "*" : "") + N64[m.index];
    if (m.disp > 0) s += " + " + std::to_string(m.disp);
    // The value is widened before it is negated, because the lowest i32 has no positive
    // counterpart in 32 bits.
    if (m.disp < 0) s += " - " + std::to_string(-i64(m.disp));
    return s + "]";
}

// All the forms are decoded in one call and matched by position, so got[k] belongs to forms[k]. A
// mismatch does not end the comparison; it stops after the 21st, which keeps a fault shared by
// hundreds of forms readable.
void check_all(const std::vector<Form> &forms) {
    std::vector<std::vector<u8>> pieces;
    for (const Form &f : forms) pieces.push_back(f.bytes);
    std::vector<std::string> got;
    ASSERT_TRUE(llvm_decode(pieces, &got));
    u32 bad = 0;
    for (size_t k = 0; k < forms.size(); k++) {
        if (got[k] == forms[k].want) continue;
        std::string hex;
        for (u8 v : forms[k].bytes) hex += "0123456789abcdef"[v >> 4], hex += "0123456789abcdef"[v & 15], hex += ' ';
        ADD_FAILURE() << "bytes " << hex << "\n  decoded: " << got[k] << "\n  wanted:  " << forms[k].want;
        if (++bad > 20) return;
    }
}

// Turns bytes into text so that a failed comparison prints them readably. Two digits, a space and
// the terminating zero fill the four characters of t.
std::string hex_of(const std::vector<u8> &v) {
    std::string s;
    for (u8 b : v) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", b);
        s += t;
    }
    return s;
}

}  // namespace

TEST(X64BackEncode, MemoryAndRegisterFormsDecodeAsMeant) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    std::vector<Form> forms;
    static const u8 mov_store[] = {0x89}, mov_load[] = {0x8B}, mov_byte[] = {0x88}, lea[] = {0x8D};
    // RSP and R12 share the low three bits that announce a SIB byte, so as bases they always need
    // one. RBP and R13 share those that mean "no base" when no displacement is given, so even
    // [rbp] has to carry a zero displacement byte. The others are plain, with R15 needing a REX
    // bit.
    const i32 bases[] = {RAX, RBX, RSP, RBP, R12, R13, R15};
    // 127 is the last displacement that fits a signed byte and 128 the first that takes four; the
    // negative values check that the sign survives both widths.
    const i32 disps[] = {0, 8, -8, 127, 128, 300, -300, 0x12345678};
    for (i32 base : bases)
        for (i32 disp : disps) {
            // The four forms run the same address through the operand sizes. As the expected texts
            // show, the first flag of xm selects 16 bits and the second 64, and with neither the
            // operand has 32. The registers differ too: R9 needs a REX bit of its own beside the
            // one the base may need.
            XMem m{base, -1, 1, disp};
            forms.push_back({encode([&](XBuf *b) { xm(b, false, true, false, mov_store, 1, RCX, m); }),
                             "mov " + mem_text(m) + ", rcx"});
            forms.push_back({encode([&](XBuf *b) { xm(b, false, true, false, mov_load, 1, R9, m); }),
                             "mov r9, " + mem_text(m)});
            forms.push_back({encode([&](XBuf *b) { xm(b, false, false, false, mov_load, 1, RDX, m); }),
                             "mov edx, " + mem_text(m)});
            forms.push_back({encode([&](XBuf *b) { xm(b, true, false, false, mov_store, 1, RAX, m); }),
                             "mov " + mem_text(m) + ", ax"});
        }
    // Every index with every scale, over bases that need care.
    for (i32 index : {RCX, RBP, R9, R12, R13})
        for (u8 scale : {1, 2, 4, 8})
            for (i32 base : {RBX, RBP, R13, RSP})
                for (i32 disp : {0, 32, 300}) {
                    // RSP is absent from the indexes because its number means "no index" in a SIB
                    // byte. R12 has the same low three bits and is told apart by a REX bit alone,
                    // so losing that bit would silently drop the index.
                    XMem m{base, index, scale, disp};
                    forms.push_back({encode([&](XBuf *b) { xm(b, false, true, false, lea, 1, R11, m); }),
                                     "lea r11, " + mem_text(m)});
                }
    // Byte stores: spl, bpl, sil and dil need a REX prefix (without one they are ah ... bh).
    for (u32 r = 0; r < 16; r++) {
        XMem m{RAX, -1, 1, 16};
        forms.push_back({encode([&](XBuf *b) { xm(b, false, false, r >= 4 && r < 8, mov_byte, 1, r, m); }),
                         "mov " + mem_text(m) + ", " + N8[r]});
        // No flag is raised for spl, bpl, sil and dil here, unlike in the xm call above, yet the
        // same names are expected: emit_mem_op has to add the prefix itself.
        forms.push_back({encode([&](XBuf *b) { emit_mem_op(b, false, false, mov_byte, 1, r, RSP, -16); }),
                         std::string("mov [rsp - 16], ") + N8[r]});
        forms.push_back({encode([&](XBuf *b) { emit_mem_op(b, true, false, mov_load, 1, r, R12, 64); }),
                         std::string("mov ") + N64[r] + ", [r12 + 64]"});
    }
    static const u8 add[] = {0x01}, imul[] = {0x0F, 0xAF};
    for (u32 d = 0; d < 16; d++)
        for (u32 s : {0u, 5u, 8u, 13u}) {
            // The two calls pass their registers in opposite order. The add form writes its r/m
            // operand, so the source s comes first; imul writes its reg operand, so there the
            // destination d does.
            forms.push_back({encode([&](XBuf *b) { xr(b, true, add, 1, s, d); }), std::string("add ") + N64[d] + ", " + N64[s]});
            forms.push_back({encode([&](XBuf *b) { xr(b, false, imul, 2, d, s); }),
                             std::string("imul ") + N32[d] + ", " + N32[s]});
            // The loops also reach d equal to s, for example 0 and 0, and "mov rax, rax" is
            // expected then. emit_mov_reg_reg must therefore not leave out a move of a register to
            // itself.
            forms.push_back({encode([&](XBuf *b) { emit_mov_reg_reg(b, d, s); }), std::string("mov ") + N64[d] + ", " + N64[s]});
        }
    check_all(forms);
}

TEST(X64BackEncode, SizedAndFrameFormsDecodeAsMeant) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    std::vector<Form> forms;
    for (u32 size : {1u, 2u, 4u, 8u}) {
        // There is no table of 16-bit names, so size 2 falls through to N8 here and the two names
        // it needs are written out below.
        const char *const *names = size == 8 ? N64 : size == 4 ? N32 : N8;
        std::string rcx = size == 2 ? "cx" : names[RCX];
        std::string sil = size == 2 ? "si" : names[RSI];
        forms.push_back({encode([&](XBuf *b) { emit_store_pow2(b, RBP, -24, RCX, size); }), "mov [rbp - 24], " + rcx});
        forms.push_back({encode([&](XBuf *b) { emit_store_pow2(b, R13, 8, RSI, size); }), "mov [r13 + 8], " + sil});
        // Loads narrower than 4 bytes are zero-extended, and a 4-byte load into eax clears the
        // upper half of rax as well. The decoded text carries no operand size, so sizes 1 and 2
        // share one expected string.
        std::string load = size == 8 ? "mov rax, [rdx + 40]" : size == 4 ? "mov eax, [rdx + 40]" : "movzx eax, [rdx + 40]";
        forms.push_back({encode([&](XBuf *b) { emit_load_pow2(b, RAX, RDX, 40, size); }), load});
    }
    // Loads of 3 and 7 bytes: the word (and dword), then the rest through r10, shifted in.
    forms.push_back({encode([&](XBuf *b) { emit_load_bytes(b, RAX, RCX, 8, 3); }),
                     "movzx eax, [rcx + 8]; movzx r10d, [rcx + 10]; shl r10, 16; or rax, r10"});
    // Seven bytes are read as 4 + 2 + 1 from offsets 0, 4 and 6, so nothing past the seventh is
    // touched. Each later part is shifted by eight times its offset, 4 * 8 = 32 and 6 * 8 = 48.
    // r10 is overwritten on the way.
    forms.push_back({encode([&](XBuf *b) { emit_load_bytes(b, RDX, RBX, 0, 7); }),
                     "mov edx, [rbx]; movzx r10d, [rbx + 4]; shl r10, 32; or rdx, r10; movzx r10d, [rbx + 6]; "
                     "shl r10, 48; or rdx, r10"});
    // The two slot offsets take different widths: -8 fits in one displacement byte, -4096 needs
    // four.
    forms.push_back({encode([&](XBuf *b) { emit_store_slot(b, R12, -8); }), "mov [rbp - 8], r12"});
    forms.push_back({encode([&](XBuf *b) { emit_load_slot(b, RDI, -4096); }), "mov rdi, [rbp - 4096]"});
    forms.push_back({encode([&](XBuf *b) { emit_movdqu_rbp(b, true, 7, -48); }), "movdqu [rbp - 48], xmm7"});
    forms.push_back({encode([&](XBuf *b) { emit_movdqu_rbp(b, false, 14, -32); }), "movdqu xmm14, [rbp - 32]"});
    forms.push_back({encode([&](XBuf *b) { emit_shift_imm(b, R9, true, 5); }), "shl r9, 5"});
    forms.push_back({encode([&](XBuf *b) { emit_shift_imm(b, RAX, false, 63); }), "shr rax, 63"});
    forms.push_back({encode([&](XBuf *b) { emit_mov_xmm_gpr(b, 9, R8, false); }), "movq xmm9, r8"});
    forms.push_back({encode([&](XBuf *b) { emit_mov_xmm_gpr(b, 1, RAX, true); }), "movd xmm1, eax"});
    forms.push_back({encode([&](XBuf *b) { emit_mov_gpr_xmm(b, R11, 15, false); }), "movq r11, xmm15"});
    forms.push_back({encode([&](XBuf *b) { emit_mov_gpr_xmm(b, RCX, 2, true); }), "movd ecx, xmm2"});
    forms.push_back({encode([&](XBuf *b) { emit_movapd_xx(b, 10, 3); }), "movapd xmm10, xmm3"});
    forms.push_back({encode([&](XBuf *b) { emit_sse_rr(b, 0xF2, 0x58, 8, 1, false); }), "addsd xmm8, xmm1"});
    // d = s1 op s2 with d the same as s2 only: through xmm0, s1 left as it was.
    forms.push_back({encode([&](XBuf *b) { x_two_op(b, 0xFE, 3, 5, 3); }), "movdqa xmm0, xmm5; paddd xmm0, xmm3; movdqa xmm3, xmm0"});
    // With d the same as s1 the operation can be done in place by one instruction. In the form
    // above, copying s1 into d first would have destroyed s2. paddd would give the same sum either
    // way round, but the opcode is a parameter, so the operand order has to be kept for those that
    // do not commute.
    forms.push_back({encode([&](XBuf *b) { x_two_op(b, 0xFE, 3, 3, 5); }), "paddd xmm3, xmm5"});
    forms.push_back({encode([&](XBuf *b) { emit_push(b, R12); }), "push r12"});
    forms.push_back({encode([&](XBuf *b) { emit_pop(b, RBP); }), "pop rbp"});
    check_all(forms);
}

TEST(X64BackEncode, FixedFormsDecodeAsMeant) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    // These emitters take nothing but the buffer, so plain function pointers are enough to list
    // them beside their texts.
    struct Fixed {
        void (*emit)(XBuf *);
        const char *want;
    } fixed[] = {
        {emit_add_rax_rcx, "add rax, rcx"}, {emit_sub_rax_rcx, "sub rax, rcx"}, {emit_imul_rax_rcx, "imul rax, rcx"},
        {emit_and_rax_rcx, "and rax, rcx"}, {emit_or_rax_rcx, "or rax, rcx"}, {emit_xor_rax_rcx, "xor rax, rcx"},
        {emit_cmp_rax_rcx, "cmp rax, rcx"}, {emit_shl_rax_cl, "shl rax, cl"}, {emit_shr_rax_cl, "shr rax, cl"},
        {emit_sar_rax_cl, "sar rax, cl"}, {emit_cqo, "cqo"}, {emit_div_rcx, "div rcx"}, {emit_idiv_rcx, "idiv rcx"},
        {emit_test_rax_rax, "test rax, rax"}, {emit_movzx_rax_al, "movzx rax, al"},
        {emit_addss_xmm0_xmm1, "addss xmm0, xmm1"}, {emit_subss_xmm0_xmm1, "subss xmm0, xmm1"},
        {emit_mulss_xmm0_xmm1, "mulss xmm0, xmm1"}, {emit_divss_xmm0_xmm1, "divss xmm0, xmm1"},
        {emit_addsd_xmm0_xmm1, "addsd xmm0, xmm1"}, {emit_subsd_xmm0_xmm1, "subsd xmm0, xmm1"},
        {emit_mulsd_xmm0_xmm1, "mulsd xmm0, xmm1"}, {emit_divsd_xmm0_xmm1, "divsd xmm0, xmm1"},
        {emit_cvtsd2ss_xmm0, "cvtsd2ss xmm0, xmm0"}, {emit_cvtss2sd_xmm0, "cvtss2sd xmm0, xmm0"},
        {emit_cvttss2si_rax_xmm0, "cvttss2si rax, xmm0"}, {emit_cvttsd2si_rax_xmm0, "cvttsd2si rax, xmm0"},
        {emit_cvtsi2ss_xmm0_rax, "cvtsi2ss xmm0, rax"}, {emit_cvtsi2sd_xmm0_rax, "cvtsi2sd xmm0, rax"},
    };
    std::vector<Form> forms;
    for (const Fixed &f : fixed) forms.push_back({encode(f.emit), f.want});
    // The position in the table is the x86 condition code: 2, 3, 6 and 7 are the unsigned
    // comparisons, 12 to 15 the signed ones. The null entries, overflow and parity, are skipped.
    const char *cc[16] = {nullptr, nullptr, "b", "ae", "e", "ne", "be", "a", "s", "ns", nullptr, nullptr, "l", "ge", "le", "g"};
    for (u8 c = 0; c < 16; c++)
        if (cc[c]) forms.push_back({encode([&](XBuf *b) { emit_setcc(b, c); }), std::string("set") + cc[c] + " al"});
    // These forms are checked for xmm0 to xmm7; the moves that take xmm8 and above are checked
    // with emit_mov_xmm_gpr and emit_mov_gpr_xmm in the test before this one.
    for (u32 n = 0; n < 8; n++) {
        std::string x = "xmm" + std::to_string(n);
        forms.push_back({encode([&](XBuf *b) { emit_movq_xmmN_rax(b, n); }), "movq " + x + ", rax"});
        forms.push_back({encode([&](XBuf *b) { emit_movd_xmmN_eax(b, n); }), "movd " + x + ", eax"});
        forms.push_back({encode([&](XBuf *b) { emit_movq_rax_xmmN(b, n); }), "movq rax, " + x});
        forms.push_back({encode([&](XBuf *b) { emit_movd_eax_xmmN(b, n); }), "movd eax, " + x});
    }
    // The jumps, their field still zero (llvm-mc shows the displacement).
    forms.push_back({encode([](XBuf *b) { emit_jmp_rel32(b); }), "jmp 0"});
    forms.push_back({encode([](XBuf *b) { emit_jz_rel32(b); }), "je 0"});
    forms.push_back({encode([](XBuf *b) { emit_jnz_rel32(b); }), "jne 0"});
    // x_jcc32 is given the second opcode byte, which is 0x80 plus the condition code: 0x8E is 0x80
    // + 14, and entry 14 of the table above is "le".
    forms.push_back({encode([](XBuf *b) { x_jcc32(b, 0x8E); }), "jle 0"});
    check_all(forms);
}

// The forms whose every byte is fixed.
TEST(X64BackEncode, FixedBytes) {
    // Decoded text cannot tell a short immediate from a long one, since both print as "sub rsp,
    // 16", so the length of these forms has to be checked on the bytes. Immediates are stored
    // lowest byte first: 0x12345 becomes 45 23 01 00.
    struct Case {
        const char *what;
        std::vector<u8> got, want;
    } cases[] = {
        {"sub rsp, 16 takes the 32-bit immediate", encode([](XBuf *b) { emit_sub_rsp_imm32(b, 16); }),
         {0x48, 0x81, 0xEC, 0x10, 0x00, 0x00, 0x00}},
        {"add rsp, 0x12345", encode([](XBuf *b) { emit_add_rsp_imm32(b, 0x12345); }), {0x48, 0x81, 0xC4, 0x45, 0x23, 0x01, 0x00}},
        {"movabs rax, 2 is ten bytes", encode([](XBuf *b) { emit_mov_reg_imm64(b, RAX, 2); }),
         {0x48, 0xB8, 0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"movabs r10, -1", encode([](XBuf *b) { emit_mov_reg_imm64(b, R10, ~0ull); }),
         {0x49, 0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) EXPECT_EQ(hex_of(c.got), hex_of(c.want)) << c.what;
    // The recommended NOPs of 1 to 9 bytes, and longer runs made of them.
    const std::vector<u8> nops[] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    for (u32 n = 1; n <= 9; n++) EXPECT_EQ(hex_of(encode([&](XBuf *b) { emit_nops(b, n); })), hex_of(nops[n - 1])) << n;
    // A run of 20 is built greedily from the longest form: 9 + 9 + 2 bytes.
    std::vector<u8> twenty = nops[8];
    twenty.insert(twenty.end(), nops[8].begin(), nops[8].end());
    twenty.insert(twenty.end(), nops[1].begin(), nops[1].end());
    EXPECT_EQ(hex_of(encode([](XBuf *b) { emit_nops(b, 20); })), hex_of(twenty));
    // The byte comparisons above need no decoder and have already run, so the test returns here
    // instead of being reported as skipped.
    if (!have_llvm_mc()) return;
    std::vector<Form> forms;
    for (u32 n = 1; n <= 9; n++) forms.push_back({nops[n - 1], "nop"});
    std::vector<std::vector<u8>> pieces;
    for (const Form &f : forms) pieces.push_back(f.bytes);
    std::vector<std::string> got;
    ASSERT_TRUE(llvm_decode(pieces, &got));
    // The longer NOPs print an operand after the name, so just the first three letters are
    // compared.
    for (u32 n = 0; n < 9; n++) EXPECT_EQ(got[n].substr(0, 3), "nop") << got[n];
}

// A buffer that cannot take more says so and takes nothing.
TEST(X64BackEncode, AFullBufferIsMarkedFailed) {
    XBuf b{};
    ASSERT_TRUE(xbuf_reserve(&b, 16));
    // Sixteen bytes are left below 2^32, so asking for 32 makes a u32 sum wrap round to 16, which
    // would look as if it fitted the block already there. xbuf_reserve has to refuse instead.
    b.len = 0xFFFFFFF0u;  // as if nearly 4 GiB were written
    u32 cap = b.cap;
    EXPECT_FALSE(xbuf_reserve(&b, 32));
    EXPECT_TRUE(b.failed);
    // An emitter called after the failure must leave the buffer alone. The made-up length lies far
    // beyond the memory really reserved, so writing the ten bytes at that position would land
    // outside it.
    emit_mov_reg_imm64(&b, RAX, 1);
    EXPECT_EQ(b.len, 0xFFFFFFF0u);
    EXPECT_EQ(b.cap, cap);
    // The made-up length is taken back before the buffer is freed.
    b.len = 0;
    xbuf_free(&b);
}
