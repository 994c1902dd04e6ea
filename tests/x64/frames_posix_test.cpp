// Function frames of the x64 generic path in one table: the stack allocation below a page and
// the probe from a page on (on every target), the Win64 unwind codes with and without callee
// saves, the shared epilogue, and where parameters of both conventions arrive. Code comes from
// x64_codegen over listings, or from the frame code itself for saves only a plan asks for;
// llvm-mc decodes what the table reads as instructions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/tac_read.h"
#include "tac/native_image.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/llvm_mc.h"

namespace {

struct Gen {
    Arena *arena = vesk_arena_create(0);
    NativeImage *img = nullptr;
    ~Gen() {
        if (img) std::free(img->code);
        vesk_arena_destroy(arena);
    }
    // The listing generated unoptimised for the target.
    bool run(const std::string &text, i32 target) {
        TacModule *m = nullptr;
        TacReadError err{};
        if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
            ADD_FAILURE() << err.line << ": " << err.message;
            return false;
        }
        x64_codegen_set_optimize(0);
        const char *why = nullptr;
        img = x64_codegen(arena, m, target, &why);
        EXPECT_NE(img, nullptr) << (why ? why : "");
        return img != nullptr;
    }
    std::vector<u8> code(u32 fn) const {
        const NativeFn &f = img->functions[fn];
        return std::vector<u8>(img->code + f.code_offset, img->code + f.code_offset + f.code_size);
    }
    std::vector<u8> unwind(u32 fn) const {
        const NativeFn &f = img->functions[fn];
        return std::vector<u8>(f.unwind, f.unwind + f.unwind_len);
    }
};

std::string hex(const std::vector<u8> &v, size_t n = ~size_t(0)) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < n; i++) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", v[i]);
        s += t;
    }
    return s;
}

// main with regs value slots, returning 0.
std::string sized_main(u32 regs, const char *flags = nullptr) {
    std::string s = "tac-full 1\nfunctions\nfn 0 \"main\"\n";
    if (flags) s += std::string("  flags ") + flags + "\n";
    s += "  layout regs=" + std::to_string(regs) + " ret=i64\n  block 0\n    const_int d=0 a=#0\n    ret a=r0\nend\n";
    return s;
}

const std::vector<u8> kPush = {0x55, 0x48, 0x89, 0xE5};

std::vector<u8> plain_sub(u32 frame) {
    std::vector<u8> v = kPush;
    v.insert(v.end(), {0x48, 0x81, 0xEC, u8(frame), u8(frame >> 8), u8(frame >> 16), u8(frame >> 24)});
    return v;
}

std::vector<u8> probed(u32 frame) {
    std::vector<u8> v = kPush;
    v.insert(v.end(), {0x48, 0xB8, u8(frame), u8(frame >> 8), u8(frame >> 16), u8(frame >> 24), 0, 0, 0, 0,  // movabs rax, frame
                       0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00,                                          // sub rsp, 4096
                       0x85, 0x04, 0x24,                                                                  // test [rsp], eax
                       0x48, 0x81, 0xE8, 0x00, 0x10, 0x00, 0x00,                                          // sub rax, 4096
                       0x48, 0x81, 0xF8, 0x00, 0x10, 0x00, 0x00,                                          // cmp rax, 4096
                       0x0F, 0x8D, 0xE2, 0xFF, 0xFF, 0xFF,                                                // jge the sub
                       0x48, 0x29, 0xC4});                                                                // sub rsp, rax
    return v;
}

std::string decode(const std::vector<u8> &code) {
    std::vector<std::string> out;
    EXPECT_TRUE(llvm_decode({code}, &out));
    return out.empty() ? "" : out[0];
}

}  // namespace

TEST(X64Frames, AllocationBelowAPageAndProbedFromOne) {
    struct Case {
        const char *what;
        i32 target;
        u32 regs;
        u32 frame;
        bool probe;
        std::vector<u8> unwind;  // win64 only
    } cases[] = {
        // win64: the outgoing area of 32 bytes plus the slots.
        {"win64 4080", TARGET_WIN64, 506, 4080, false, {0x01, 0x0B, 0x04, 0x05, 0x0B, 0x01, 0xFE, 0x01, 0x04, 0x03, 0x01, 0x50}},
        {"win64 4096", TARGET_WIN64, 508, 4096, true, {0x01, 0x2F, 0x04, 0x05, 0x2F, 0x01, 0x00, 0x02, 0x04, 0x03, 0x01, 0x50}},
        {"linux 4080", TARGET_LINUX, 510, 4080, false, {}},
        {"linux 4096", TARGET_LINUX, 512, 4096, true, {}},
        // A frame as large as the guard under @stack_size is probed too, so no frame steps over it.
        {"linux 64 KiB", TARGET_LINUX, 8192, 65536, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gen g;
        ASSERT_TRUE(g.run(sized_main(c.regs), c.target));
        EXPECT_EQ(g.img->functions[0].frame_size, c.frame);
        std::vector<u8> want = c.probe ? probed(c.frame) : plain_sub(c.frame);
        EXPECT_EQ(hex(g.code(0), want.size()), hex(want));
        EXPECT_EQ(hex(g.unwind(0)), hex(c.unwind));
    }
}

// Saves that only a plan asks for: xmm6, xmm7 and rbx make S = 48.
TEST(X64Frames, UnwindCodesOfCalleeSaves) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string text = sized_main(2);
    ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err));
    XBuf code{};
    XFnCtx ctx{};
    ctx.code = &code;
    ctx.arena = arena;
    ctx.mod = m;
    ctx.fn = &m->fns[0];
    ctx.target = TARGET_WIN64;
    ctx.win64 = 1;
    ctx.reg_slots = m->fns[0].regs;
    ctx.save_xmm = (1u << 6) | (1u << 7);
    ctx.save_gpr = 1u << RBX;
    codegen_fn_body(&ctx);
    ASSERT_EQ(ctx.error, nullptr);
    x_build_unwind(&ctx);
    EXPECT_EQ(ctx.save_size, 48u);
    EXPECT_EQ(ctx.frame_size, 208u);
    std::vector<u8> unwind(ctx.unwind, ctx.unwind + ctx.unwind_len);
    // Header: version 1, prologue of 34 bytes, 11 codes, frame register rbp at offset 3 * 16.
    // Then SAVE_NONVOL rbx (slot 4), SAVE_XMM128 xmm7 (slot 1) and xmm6 (slot 0), ALLOC_LARGE
    // of 160, SET_FPREG and ALLOC_SMALL of 48 at 4, PUSH_NONVOL rbp at 1, and a pad slot.
    std::vector<u8> want = {0x01, 0x22, 0x0B, 0x35, 0x22, 0x34, 0x04, 0x00, 0x1B, 0x78, 0x01, 0x00, 0x13, 0x68,
                            0x00, 0x00, 0x0B, 0x01, 0x14, 0x00, 0x04, 0x03, 0x04, 0x52, 0x01, 0x50, 0x00, 0x00};
    EXPECT_EQ(hex(unwind), hex(want));
    if (have_llvm_mc()) {
        std::string body = decode(std::vector<u8>(code.bytes, code.bytes + code.len));
        EXPECT_EQ(body.find("push rbp; mov rbp, rsp; sub rsp, 208; movdqu [rbp - 48], xmm6; movdqu [rbp - 32], xmm7; "
                            "mov [rbp - 16], rbx;"),
                  0u)
            << body;
        // The epilogue restores them all before leaving.
        EXPECT_NE(body.find("movdqu xmm6, [rbp - 48]; movdqu xmm7, [rbp - 32]; mov rbx, [rbp - 16]; mov rsp, rbp; pop rbp; ret"),
                  std::string::npos)
            << body;
    }
    xbuf_free(&code);
    std::free(ctx.fixups);
    vesk_arena_destroy(arena);
}

TEST(X64Frames, ReturnsShareTheFirstEpilogue) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    Gen g;
    ASSERT_TRUE(g.run("tac-full 1\nfunctions\nfn 0 \"main\"\n  layout params=0 regs=2 ret=i64\n  block 0\n"
                      "    const_int d=0 a=#1\n    branch a=r0 b=#1 x=2\n  block 1\n    ret a=r0\n  block 2\n"
                      "    const_int d=1 a=#3\n    branch a=r1 b=#3 x=4\n  block 3\n    ret a=r1\n  block 4\n    ret a=r0\nend\n",
                      TARGET_LINUX));
    std::vector<u8> code = g.code(0);
    std::string body = decode(code);
    size_t first = body.find("mov rsp, rbp; pop rbp; ret");
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_EQ(body.find("pop rbp", first + 26), std::string::npos) << "a second epilogue: " << body;
    // Both later returns reach it with a short jump.
    u32 short_jumps = 0;
    for (size_t i = 0; i + 1 < code.size(); i++) short_jumps += code[i] == 0xEB;
    EXPECT_GE(short_jumps, 2u) << hex(code);
}

// A function whose result may lie in its frame (a string here) returns leaving the frame below
// rsp, so that the caller's copy reads live stack; every call starts by giving up what a
// callee left; a C entry returns as C expects whatever its result.
TEST(X64Frames, ResultsInTheFrameOutliveTheReturn) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    const char *text =
        "tac-full 1\nfunctions\nfn 0 \"word\"\n  layout regs=1 ret=string\n  reg_types ptr\n  block 0\n"
        "    alloca d=0 a=#24\n    ret a=r0\n"
        "fn 1 \"main\"\n  layout regs=3 ret=i64\n  reg_types ptr ptr i64\n  block 0\n    call d=0 a=#0 x=0\n"
        "    call d=1 a=#0 x=0\n    const_int d=2 a=#0\n    ret a=r2\n"
        "fn 2 \"entry\"\n  flags cabi_entry=1\n  layout regs=1 ret=ptr\n"
        "  cabi params=0 variadic=0\n    ret kind=ptr size=8 align=8 leaves=0\n  reg_types ptr\n  block 0\n"
        "    call d=0 a=#0 x=0\n    ret a=r0\nend\n";
    for (i32 target : {TARGET_LINUX, TARGET_WIN64}) {
        SCOPED_TRACE(target == TARGET_LINUX ? "linux" : "win64");
        Gen g;
        ASSERT_TRUE(g.run(text, target));
        std::string word = decode(g.code(0)), main = decode(g.code(1)), entry = decode(g.code(2));
        EXPECT_NE(word.find("mov r11, [rbp + 8]; mov rbp, [rbp]; push r11; ret"), std::string::npos) << word;
        EXPECT_EQ(word.find("mov rsp, rbp"), std::string::npos) << word;
        size_t at = main.find("sub rsp, ");
        ASSERT_NE(at, std::string::npos) << main;
        std::string frame = main.substr(at + 9, main.find(';', at) - at - 9);
        std::string restore = "lea rsp, [rbp - " + frame + "]; call";
        size_t first = main.find(restore);
        EXPECT_NE(first, std::string::npos) << restore << " in " << main;
        EXPECT_NE(main.find(restore, first + 1), std::string::npos) << "both calls: " << main;
        EXPECT_NE(main.find("mov rsp, rbp; pop rbp; ret"), std::string::npos) << main;
        EXPECT_NE(entry.find("mov rsp, rbp; pop rbp; ret"), std::string::npos) << entry;
    }
}

TEST(X64Frames, WhereParametersArrive) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    struct Case {
        const char *what;
        i32 target;
        const char *params;     // reg_types of the parameters
        u32 count;
        const char *flags;
        std::vector<std::string> want;  // instructions the body holds
    } cases[] = {
        {"win64: an f64 second comes in xmm1, the sixth from the caller's frame", TARGET_WIN64,
         "i64 f64 i64 i64 i64 i64", 6, nullptr, {"movq rax, xmm1", "mov rax, [rbp + 56]", "mov [rbp - 8], rcx"}},
        {"linux: the seventh integer from the stack", TARGET_LINUX, "i64 i64 i64 i64 i64 i64 i64", 7, nullptr,
         {"mov [rbp - 48], r9", "mov rax, [rbp + 16]", "mov [rbp - 56], rax"}},
        {"linux: the ninth float from the stack", TARGET_LINUX, "f64 f64 f64 f64 f64 f64 f64 f64 f64", 9, nullptr,
         {"movq rax, xmm7", "mov rax, [rbp + 16]"}},
        {"win64: an export saves rsi and rdi", TARGET_WIN64, "i64", 1, "export=1", {"mov [rbp - 16], rsi", "mov [rbp - 8], rdi"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "tac-full 1\nfunctions\nfn 0 \"main\"\n";
        if (c.flags) text += std::string("  flags ") + c.flags + "\n";
        text += "  layout params=" + std::to_string(c.count) + " regs=" + std::to_string(c.count + 1) +
                " ret=i64\n  reg_types " + c.params + " i64\n  block 0\n    const_int d=" + std::to_string(c.count) +
                " a=#0\n    ret a=r" + std::to_string(c.count) + "\nend\n";
        Gen g;
        ASSERT_TRUE(g.run(text, c.target));
        std::string body = decode(g.code(0));
        for (const std::string &w : c.want) EXPECT_NE(body.find(w), std::string::npos) << w << " in " << body;
    }
}
