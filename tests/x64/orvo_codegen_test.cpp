// What the x64 back end gives the orvo target of its own: the inline kernel-call stubs of the
// __syscallN externs (the sixth argument taken from the stack), their kernel entry as chosen,
// and link thunks only for the externs of libraries that need one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "x64/x64.h"

namespace {

struct Generated {
    Arena *arena = vesk_arena_create(0);
    NativeImage *img = nullptr;
    std::string error;
    ~Generated() {
        if (img) std::free(img->code);
        vesk_arena_destroy(arena);
    }
    std::vector<u8> code_of(u32 fn) const {
        const NativeFn &f = img->functions[fn];
        return std::vector<u8>(img->code + f.code_offset, img->code + f.code_offset + f.code_size);
    }
};

void generate(Generated &g, const std::string &text, i32 target, bool syscall = false) {
    TacModule *m = nullptr;
    TacReadError err{};
    ASSERT_TRUE(tac_read_full(g.arena, text.data(), text.size(), &m, &err)) << err.line << ": " << err.message;
    x64_codegen_set_optimize(0);
    x64_codegen_set_orvo_syscall(syscall);
    const char *why = nullptr;
    g.img = x64_codegen(g.arena, m, target, &why);
    x64_codegen_set_orvo_syscall(0);
    if (!g.img) g.error = why ? why : "(no reason)";
}

std::string with_fns(const std::string &fns) {
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=1 ret=i64\n  block 0\n    const_int d=0 a=#0\n    ret a=r0\n" +
           fns + "end\n";
}

TEST(X64Orvo, KernelCallStubs) {
    const std::vector<u8> shift[5] = {{0x48, 0x89, 0xF7}, {0x48, 0x89, 0xD6}, {0x48, 0x89, 0xCA}, {0x4D, 0x89, 0xC2},
                                      {0x4D, 0x89, 0xC8}};
    for (u32 n = 1; n <= 6; n++)
        for (int entry = 0; entry < 2; entry++) {
            std::string name = "__syscall" + std::to_string(n);
            Generated g;
            generate(g, with_fns("fn 1 \"" + name + "\"\n  layout params=" + std::to_string(n + 1) + " regs=0 ret=i64\n"),
                     TARGET_ORVO, entry == 1);
            ASSERT_NE(g.img, nullptr) << g.error;
            std::vector<u8> want = {0x48, 0x89, 0xF8};  // mov rax, rdi
            for (u32 k = 0; k < n && k < 5; k++) want.insert(want.end(), shift[k].begin(), shift[k].end());
            if (n == 6) want.insert(want.end(), {0x4C, 0x8B, 0x4C, 0x24, 0x08});  // mov r9, [rsp + 8]
            want.insert(want.end(), {u8(entry ? 0x0F : 0xCD), u8(entry ? 0x05 : 0x80), 0xC3});
            EXPECT_EQ(g.code_of(1), want) << name << (entry ? " with syscall" : " with int 0x80");
        }
}

TEST(X64Orvo, WhichExternsGetThunks) {
    // 1: a plain library's extern nothing calls: a thunk all the same. 2: an extern of a library
    // of this toolchain nothing calls: none. 3: the same, called: a thunk. 4: link-only: none.
    std::string fns = "fn 1 \"plain\"\n  link_lib \"clib\"\n  layout regs=0 ret=i64\n"
                      "fn 2 \"unused\"\n  link_lib \"kit1\"\n  layout regs=0 ret=i64\n  flags lib_import=1\n"
                      "fn 3 \"used\"\n  link_lib \"kit1\"\n  layout regs=0 ret=i64\n  flags lib_import=1\n"
                      "fn 4 \"only\"\n  link_lib \"other\"\n  layout regs=0 ret=i64\n  flags link_only=1\n"
                      "fn 5 \"caller\"\n  layout regs=1 ret=i64\n  block 0\n    call d=0 a=#3 x=0\n    ret a=r0\n";
    Generated g;
    generate(g, with_fns(fns), TARGET_ORVO);
    ASSERT_NE(g.img, nullptr) << g.error;
    EXPECT_GT(g.img->functions[1].code_size, 0u);
    EXPECT_EQ(g.img->functions[2].code_size, 0u);
    EXPECT_GT(g.img->functions[3].code_size, 0u);
    EXPECT_EQ(g.img->functions[4].code_size, 0u);
    // A slot each, and the path of each library once.
    EXPECT_EQ(g.img->global_count, 2u);
    auto count = [&](const std::string &text) {
        u32 n = 0;
        for (u32 i = 0; i < g.img->string_count; i++)
            n += std::string(reinterpret_cast<const char *>(g.img->strings[i].bytes), g.img->strings[i].len) == text;
        return n;
    };
    EXPECT_EQ(count("/lib/clib.svo"), 1u);
    EXPECT_EQ(count("/lib/kit1.svo"), 1u);
    EXPECT_EQ(count("trap: the library /lib/kit1.svo was built for another vesk ABI than this program (ABI 1): rebuild "
                    "one of them\n"),
              1u);
    EXPECT_EQ(count("trap: the library /lib/clib.svo was built for another vesk ABI than this program (ABI 1): rebuild "
                    "one of them\n"),
              0u);
    // The bound path: mov r11, [rip + slot]; test r11, r11; je; jmp r11.
    std::vector<u8> head = g.code_of(1);
    head.resize(19);
    std::vector<u8> want = {0x4C, 0x8B, 0x1D, 0, 0, 0, 0, 0x4D, 0x85, 0xDB, 0x0F, 0x84, 0, 0, 0, 0, 0x41, 0xFF, 0xE3};
    for (u32 i : {3u, 4u, 5u, 6u, 12u, 13u, 14u, 15u}) want[i] = head[i];
    EXPECT_EQ(head, want);
    // On linux the same externs are imports, with no code of their own.
    Generated linux;
    generate(linux, with_fns(fns), TARGET_LINUX);
    ASSERT_NE(linux.img, nullptr) << linux.error;
    EXPECT_EQ(linux.img->functions[1].code_size, 0u);
    EXPECT_EQ(linux.img->global_count, 0u);
}

}  // namespace
