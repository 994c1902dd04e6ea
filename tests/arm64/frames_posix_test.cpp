// Function frames of the AArch64 generic path: the frame record and the allocation below a page,
// the probe that touches each page from a page on, the callee saves a plan asks for (W = 32:
// two X and two D registers, saved in pairs above the record and restored before it is
// dropped), where parameters arrive (the first eight of each class in registers, the rest from
// the caller's frame above the record), returns that share the first epilogue, and results in the
// frame that outlive the return. Code comes from aarch64_codegen over listings, or from the frame
// code itself for saves only a plan asks for; llvm-mc decodes what the table reads as
// instructions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/llvm_a64.h"
#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"

namespace {

struct Gen {
    Arena *arena = vesk_arena_create(0);
    NativeImage *img = nullptr;
    ~Gen() {
        if (img) std::free(img->code);
        vesk_arena_destroy(arena);
    }
    bool run(const std::string &text) {
        TacModule *m = nullptr;
        TacReadError err{};
        if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
            ADD_FAILURE() << err.line << ": " << err.message;
            return false;
        }
        aarch64_codegen_set_optimize(0);
        const char *why = nullptr;
        img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
        EXPECT_NE(img, nullptr) << (why ? why : "");
        return img != nullptr;
    }
    std::vector<u32> words(u32 fn) const {
        const NativeFn &f = img->functions[fn];
        std::vector<u32> out;
        for (u32 at = 0; at + 4 <= f.code_size; at += 4) {
            const u8 *p = img->code + f.code_offset + at;
            out.push_back(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
        }
        return out;
    }
};

// The instructions joined by "; ".
std::string decode(const std::vector<u32> &words) {
    std::vector<std::string> out;
    EXPECT_TRUE(llvm_decode_a64(words, &out));
    std::string s;
    for (const std::string &t : out) s += (s.empty() ? "" : "; ") + t;
    return s;
}

std::string sized_main(u32 regs) {
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=" + std::to_string(regs) +
           " ret=i64\n  block 0\n    const_int d=0 a=#0\n    ret a=r0\nend\n";
}

}  // namespace

TEST(A64Frames, AllocationBelowAPageAndProbedFromOne) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    const std::string record = "stp x29, x30, [sp, #-16]!; mov x29, sp; ";
    const std::string probe = "cmp x9, #1, lsl #12; b.ls #20; sub sp, sp, #1, lsl #12; str xzr, [sp]; "
                              "sub x9, x9, #1, lsl #12; b #-20; sub sp, sp, x9; str xzr, [sp]; ";
    struct Case {
        const char *what;
        u32 regs;
        u32 frame;
        std::string want;  // how the code begins
    } cases[] = {
        {"the smallest frame: 16 slots", 1, 128, record + "sub sp, sp, #128; "},
        {"4080 bytes", 510, 4080, record + "sub sp, sp, #4080; "},
        {"a page", 512, 4096, record + "mov x9, #4096; " + probe},
        {"a page and a slot", 513, 4112, record + "mov x9, #4112; " + probe},
        {"64 KiB", 8192, 65536, record + "mov x9, #65536; " + probe},
        {"a frame past 16 bits", 40000, 320000, record + "mov x9, #57856; movk x9, #4, lsl #16; " + probe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Gen g;
        ASSERT_TRUE(g.run(sized_main(c.regs)));
        EXPECT_EQ(g.img->functions[0].frame_size, c.frame);
        std::string body = decode(g.words(0));
        EXPECT_EQ(body.find(c.want), 0u) << body;
        // The epilogue drops the frame through x29 whatever its size.
        EXPECT_NE(body.find("mov sp, x29; ldp x29, x30, [sp], #16; ret"), std::string::npos) << body;
    }
}

// Saves only a plan asks for: x19, x20, d8 and d9 make W = 32.
TEST(A64Frames, CalleeSavesAboveTheRecord) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string text = sized_main(2);
    ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err));
    ABuf code{};
    AFnCtx ctx{};
    ctx.code = &code;
    ctx.arena = arena;
    ctx.mod = m;
    ctx.fn = &m->fns[0];
    ctx.target = TARGET_LINUX_ARM64;
    ctx.save_gpr = (1u << 19) | (1u << 20);
    ctx.save_fpr = (1u << 8) | (1u << 9);
    codegen_fn_body(&ctx);
    ASSERT_EQ(ctx.error, nullptr);
    EXPECT_EQ(ctx.save_size, 32u);
    EXPECT_EQ(ctx.frame_size, 128u);
    std::vector<u32> words;
    for (u32 at = 0; at < code.len; at += 4) words.push_back(abuf_word(&code, at));
    std::string body = decode(words);
    EXPECT_EQ(body.find("stp x29, x30, [sp, #-48]!; mov x29, sp; stp x19, x20, [x29, #16]; stp d8, d9, [x29, #32]; "
                        "sub sp, sp, #128;"),
              0u)
        << body;
    EXPECT_NE(body.find("ldp x19, x20, [x29, #16]; ldp d8, d9, [x29, #32]; mov sp, x29; ldp x29, x30, [sp], #48; ret"),
              std::string::npos)
        << body;
    abuf_free(&code);
    std::free(ctx.fixups);
    vesk_arena_destroy(arena);
}

TEST(A64Frames, ReturnsShareTheFirstEpilogue) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    Gen g;
    ASSERT_TRUE(g.run("tac-full 1\nfunctions\nfn 0 \"main\"\n  layout params=0 regs=2 ret=i64\n  block 0\n"
                      "    const_int d=0 a=#1\n    branch a=r0 b=#1 x=2\n  block 1\n    ret a=r0\n  block 2\n"
                      "    const_int d=1 a=#3\n    branch a=r1 b=#3 x=4\n  block 3\n    ret a=r1\n  block 4\n    ret a=r0\nend\n"));
    std::string body = decode(g.words(0));
    const std::string epilogue = "mov sp, x29; ldp x29, x30, [sp], #16; ret";
    size_t first = body.find(epilogue);
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_EQ(body.find("ldp x29", first + epilogue.size()), std::string::npos) << "a second epilogue: " << body;
    // The later returns branch back to it.
    u32 back = 0;
    for (size_t p = first; (p = body.find("; b #-", p)) != std::string::npos; p++) back++;
    EXPECT_GE(back, 2u) << body;
}

// A function whose result may lie in its frame (a string here) returns leaving the frame below
// sp, so that the caller's copy reads live stack; every call starts by giving up what a callee
// left; a C entry returns as C expects whatever its result.
TEST(A64Frames, ResultsInTheFrameOutliveTheReturn) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    Gen g;
    ASSERT_TRUE(g.run("tac-full 1\nfunctions\nfn 0 \"word\"\n  layout regs=1 ret=string\n  reg_types ptr\n  block 0\n"
                      "    alloca d=0 a=#24\n    ret a=r0\n"
                      "fn 1 \"main\"\n  layout regs=3 ret=i64\n  reg_types ptr ptr i64\n  block 0\n    call d=0 a=#0 x=0\n"
                      "    call d=1 a=#0 x=0\n    const_int d=2 a=#0\n    ret a=r2\n"
                      "fn 2 \"entry\"\n  flags cabi_entry=1\n  layout regs=1 ret=ptr\n"
                      "  cabi params=0 variadic=0\n    ret kind=ptr size=8 align=8 leaves=0\n  reg_types ptr\n  block 0\n"
                      "    call d=0 a=#0 x=0\n    ret a=r0\nend\n"));
    std::string word = decode(g.words(0)), main = decode(g.words(1)), entry = decode(g.words(2));
    EXPECT_NE(word.find("ldp x29, x30, [x29]; ret"), std::string::npos) << word;
    EXPECT_EQ(word.find("mov sp, x29"), std::string::npos) << word;
    size_t at = main.find("sub sp, sp, #");
    ASSERT_NE(at, std::string::npos) << main;
    std::string frame = main.substr(at + 13, main.find(';', at) - at - 13);
    std::string restore = "sub sp, x29, #" + frame + "; bl";
    size_t first = main.find(restore);
    EXPECT_NE(first, std::string::npos) << restore << " in " << main;
    EXPECT_NE(main.find(restore, first + 1), std::string::npos) << "both calls: " << main;
    EXPECT_NE(main.find("mov sp, x29; ldp x29, x30, [sp], #16; ret"), std::string::npos) << main;
    EXPECT_NE(entry.find("mov sp, x29; ldp x29, x30, [sp], #16; ret"), std::string::npos) << entry;
}

TEST(A64Frames, WhereParametersArrive) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed";
    struct Case {
        const char *what;
        const char *params;  // reg_types of the parameters
        u32 count;
        std::vector<std::string> want;  // instructions the body holds
    } cases[] = {
        {"ten integers: x0 … x7, then two from above the record",
         "i64 i64 i64 i64 i64 i64 i64 i64 i64 i64", 10,
         {"stur x0, [x29, #-8]", "stur x7, [x29, #-64]", "ldr x16, [x29, #16]", "stur x16, [x29, #-72]",
          "ldr x16, [x29, #24]", "stur x16, [x29, #-80]"}},
        {"ten floats: d0 … d7 (an f32 as its 32 bits), then two from the stack",
         "f64 f32 f64 f64 f64 f64 f64 f64 f64 f32", 10,
         {"fmov x9, d0", "fmov w9, s1", "fmov x9, d7", "ldr x16, [x29, #16]", "ldr x16, [x29, #24]"}},
        {"classes count apart: the ninth integer after eight floats still comes in x0",
         "f64 f64 f64 f64 f64 f64 f64 f64 i64", 9, {"stur x0, [x29, #-72]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout params=" + std::to_string(c.count) +
                           " regs=" + std::to_string(c.count + 1) + " ret=i64\n  reg_types " + c.params +
                           " i64\n  block 0\n    const_int d=" + std::to_string(c.count) + " a=#0\n    ret a=r" +
                           std::to_string(c.count) + "\nend\n";
        Gen g;
        ASSERT_TRUE(g.run(text));
        std::string body = decode(g.words(0));
        for (const std::string &w : c.want) EXPECT_NE(body.find(w), std::string::npos) << w << " in " << body;
    }
}
