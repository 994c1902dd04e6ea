// The string and heap operations by the runtime functions a module defines, on Win64 and
// System V: which registers carry each call's arguments (HeapAlloc's heap, flags and size
// among them), the out-of-memory check after an allocation, the inline drop that empties the
// header, and rsi and rdi saved where Win64 expects them kept. llvm-mc decodes main; each case
// names instruction runs its body must hold (or, written "!...", must not), read without the
// lea rsp, [rbp - frame] that starts every call (tests/x64/frames_posix_test.cpp). What the
// sequences compute is the native harness's (tests/native/valgrind.py, traps.py,
// tests/e2e/vm/string_edges.tac).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "x64/frame.h"
#include "x64/llvm_mc.h"

namespace {

// main: r0 the header {"abc", 3, 3} (a ptr), r1 the constant 3, r2 the result; then body.
std::string listing(const std::string &body, const std::string &fns) {
    return "tac-full 1\nstrings\n  str 0 \"abc\"\nfunctions\nfn 0 \"main\"\n  layout regs=4 ret=i64\n"
           "  reg_types ptr i64 i64 ptr\n  block 0\n    alloca d=0 a=#24\n    const_str d=3 a=#0\n"
           "    store_field a=r0 b=r3 x=0\n    const_int d=1 a=#3\n    store_field a=r0 b=r1 x=8\n"
           "    store_field a=r0 b=r1 x=16\n" +
           body + "    const_int d=2 a=#0\n    ret a=r2\n" + fns + "end\n";
}

// Module functions by name: the runtime's (with bodies) and the Win64 heap's (imports).
std::string fns(const std::vector<std::string> &names) {
    std::string t;
    u32 i = 1;
    for (const std::string &n : names) {
        t += "fn " + std::to_string(i++) + " \"" + n + "\"\n";
        if (n == "GetProcessHeap" || n == "HeapAlloc") {
            u32 params = n == "HeapAlloc" ? 3 : 0;
            t += "  link_lib \"kernel32\"\n  layout params=" + std::to_string(params) + " regs=" + std::to_string(params) +
                 " ret=i64\n";
            if (params) t += "  reg_types i64 i64 i64\n";
            continue;
        }
        u32 params = n == "rt_free" || n == "rt_string_eq" || n == "rt_string_copy" ? 2 : n == "rt_string_build" ? 3 : 1;
        std::string types;
        for (u32 k = 0; k <= params; k++) types += " i64";
        t += "  layout params=" + std::to_string(params) + " regs=" + std::to_string(params + 1) + " ret=i64\n  reg_types" +
             types + "\n  block 0\n    const_int d=" + std::to_string(params) + " a=#0\n    ret a=r" +
             std::to_string(params) + "\n";
    }
    return t;
}

std::string main_of(const std::string &text, i32 target) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string out;
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        ADD_FAILURE() << err.line << ": " << err.message;
    } else {
        x64_codegen_set_optimize(0);
        const char *why = nullptr;
        NativeImage *img = x64_codegen(arena, m, target, &why);
        if (!img) {
            ADD_FAILURE() << (why ? why : "no image");
        } else {
            const NativeFn &f = img->functions[0];
            std::vector<std::string> dec;
            EXPECT_TRUE(llvm_decode({std::vector<u8>(img->code + f.code_offset, img->code + f.code_offset + f.code_size)}, &dec));
            if (!dec.empty()) out = dec[0];
            std::free(img->code);
        }
    }
    vesk_arena_destroy(arena);
    return out;
}

TEST(X64Strings, RuntimeCallsAndInlineSequencesByConvention) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    const std::string oom = "test rax, rax; jne";
    struct Case {
        const char *what;
        i32 target;
        std::string body;
        std::vector<std::string> fns;
        std::vector<std::string> want;
    } cases[] = {
        {"win64: heap_alloc through HeapAlloc: the heap, HEAP_ZERO_MEMORY and the size, then the check", TARGET_WIN64,
         "    heap_alloc d=2 x=16\n", {"GetProcessHeap", "HeapAlloc"},
         {"call [rip]; mov rcx, rax; mov edx, 8; mov r8d, 16; call [rip]; " + oom, "lea rcx, [rip", "ud2"}},
        {"win64: heap_alloc of a register size through HeapAlloc", TARGET_WIN64, "    heap_alloc d=2 a=r1\n",
         {"GetProcessHeap", "HeapAlloc"}, {"mov rcx, rax; mov edx, 8; mov r8, [rbp - 32]; call [rip]; " + oom, "test rcx, rcx; je"}},
        {"win64: heap_alloc through rt_alloc takes the size in rcx", TARGET_WIN64, "    heap_alloc d=2 x=16\n", {"rt_alloc"},
         {"mov ecx, 16; call", oom}},
        {"linux: heap_alloc through rt_alloc takes the size in rdi", TARGET_LINUX, "    heap_alloc d=2 x=16\n", {"rt_alloc"},
         {"mov edi, 16; call", oom}},
        {"linux: heap_alloc of 0 bytes is not checked", TARGET_LINUX, "    heap_alloc d=2 x=0\n", {"rt_alloc"},
         {"mov edi, 0; call", "!test rax, rax"}},
        {"linux: heap_alloc without an allocator is null", TARGET_LINUX, "    heap_alloc d=2 x=16\n", {}, {"xor eax, eax"}},
        {"win64: heap_free through rt_free takes the block in rcx and its size in rdx", TARGET_WIN64, "    heap_free a=r0\n",
         {"rt_free"}, {"mov rcx, rax; movabs rdx, 0; call"}},
        {"win64: the inline drop frees the text by rt_free (rcx, rdx) and empties the header", TARGET_WIN64,
         "    string_drop a=r0\n", {"rt_free"},
         {"mov r11, [rax]; mov rcx, r11", "mov rdx, [rax + 16]; call", "xor ecx, ecx; mov [rax], rcx; mov [rax + 8], rcx; mov [rax + 16], rcx"}},
        {"linux: the inline drop frees the text by rt_free (rdi, rsi)", TARGET_LINUX, "    string_drop a=r0\n", {"rt_free"},
         {"mov rdi, r11; mov rsi, rcx"}},
        {"win64: string_drop through rt_string_drop", TARGET_WIN64, "    string_drop a=r0\n", {"rt_string_drop"},
         {"mov rcx, [rbp - 8]; call", "!xor ecx, ecx"}},
        {"win64: string_copy through rt_string_copy: the new header in rcx, the source in rdx", TARGET_WIN64,
         "    string_copy d=2 a=r0\n", {"rt_string_copy"}, {"mov rdx, [rbp - 8]; lea rcx, [rbp - "}},
        {"win64: the inline copy allocates length + 1 through rt_alloc in rcx and checks it", TARGET_WIN64,
         "    string_copy d=2 a=r0\n", {"rt_alloc"}, {"lea rcx, [rcx + 1]", oom}},
        {"win64: the inline eq compares with rsi and rdi, which the function saves", TARGET_WIN64,
         "    string_eq d=2 a=r0 b=r0\n", {}, {"mov [rbp - 16], rsi", "mov [rbp - 8], rdi", "mov rsi, [rbp - 16]"}},
        {"linux: the inline eq saves nothing", TARGET_LINUX, "    string_eq d=2 a=r0 b=r0\n", {}, {"!], rsi; mov [rbp -"}},
        {"win64: string_eq through rt_string_eq", TARGET_WIN64, "    string_eq d=2 a=r0 b=r0\n", {"rt_string_eq"},
         {"mov rcx, [rbp - 8]; mov rdx, [rbp - 8]"}},
        {"win64: string_build through rt_string_build: c in rcx, a in rdx, the packed word in r8", TARGET_WIN64,
         "    string_build d=2 a=r0 b=#1 c=0 x=2147483664\n", {"rt_string_build"},
         {"mov rcx, [rbp - 8]; mov rdx, [rbp - 8]; mov r8d, 2148532225; call"}},
        {"win64: int_to_str through rt_alloc asks for 21 bytes in rcx", TARGET_WIN64, "    int_to_str d=2 a=r1\n",
         {"rt_alloc"}, {"mov ecx, 21; call", oom}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body =
            std::regex_replace(main_of(listing(c.body, fns(c.fns)), c.target), std::regex("lea rsp, \\[rbp - [0-9]+\\]; "), "");
        for (const std::string &w : c.want) {
            if (w[0] == '!') EXPECT_EQ(body.find(w.substr(1)), std::string::npos) << w << " in " << body;
            else EXPECT_NE(body.find(w), std::string::npos) << w << " in " << body;
        }
    }
}

}  // namespace
