// What x64_codegen refuses, each with its own text and no image: externs that name no library, calls and arguments that name
// nothing the module has or more arguments than a call can pass, an opcode it does not know, inline string sequences in a
// module without the allocator they need, a float remainder left unexpanded, frames past
// 2 GiB, calls of functions that have no code and machine code whose bytes or call sites are
// missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "front/targets.h"
#include "tac/tac_read.h"
#include "tac/native_image.h"
#include "x64/x64.h"

namespace {

// The text of the first failure of generating the listing for the target ("" when it built).
std::string refusal(const std::string &text, i32 target = TARGET_LINUX) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string said;
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        said = "listing line " + std::to_string(err.line) + ": " + err.message;
    } else {
        x64_codegen_set_optimize(0);
        const char *why = nullptr;
        NativeImage *img = x64_codegen(arena, m, target, &why);
        if (img) std::free(img->code);
        else said = why ? why : "(no reason)";
    }
    vesk_arena_destroy(arena);
    return said;
}

std::string main_of(const std::string &body, const std::string &more = "", const std::string &layout = "regs=4 ret=i64") {
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout " + layout + "\n  block 0\n" + body + "    ret a=r0\n" + more + "end\n";
}

}  // namespace

TEST(X64Codegen, Refusals) {
    struct Case {
        const char *what;
        std::string listing;
        i32 target;
        const char *error;
    } cases[] = {
        {"a float remainder", main_of("    const_int d=1 a=#1\n    mod d=0 a=r1 b=#3\n", "", "regs=2 ret=i64\n  reg_types i64 f64"),
         TARGET_LINUX, "x64: a float 'mod' in 'main' was not expanded\n"},
        // Each sequence that fills a new text writes through the block "rt_alloc" returns.
        {"concatenation without an allocator",
         main_of("    alloca d=1 a=#24\n    string_concat d=2 a=r1 b=r1 x=0\n    const_int d=0 a=#0\n", "",
                 "regs=3 ret=i64\n  reg_types i64 ptr string"),
         TARGET_LINUX, "x64: 'string_concat' in 'main' needs the allocator \"rt_alloc\", which the program does not define\n"},
        {"a copy without an allocator",
         main_of("    alloca d=1 a=#24\n    string_copy d=2 a=r1\n    const_int d=0 a=#0\n", "",
                 "regs=3 ret=i64\n  reg_types i64 ptr string"),
         TARGET_WIN64, "x64: 'string_copy' in 'main' needs the allocator \"rt_alloc\", which the program does not define\n"},
        {"an append without an allocator",
         main_of("    alloca d=1 a=#24\n    string_append d=1 a=r1 b=r1\n    const_int d=0 a=#0\n", "",
                 "regs=2 ret=i64\n  reg_types i64 ptr"),
         TARGET_LINUX, "x64: 'string_append' in 'main' needs the allocator \"rt_alloc\", which the program does not define\n"},
        {"a number's text without an allocator",
         main_of("    const_int d=1 a=#5\n    int_to_str d=2 a=r1 x=0\n    const_int d=0 a=#0\n", "",
                 "regs=3 ret=i64\n  reg_types i64 i64 string"),
         TARGET_LINUX, "x64: 'int_to_str' in 'main' needs the allocator \"rt_alloc\", which the program does not define\n"},
        {"an extern without a library",
         main_of("    call d=0 a=#1 x=0\n", "fn 1 \"helper\"\n  layout regs=0 ret=i64\n"), TARGET_LINUX,
         "extern fn 'helper' names no library: give it @link(\"<library>\")\n"},
        {"the address of an extern without a library",
         main_of("    fn_addr d=0 a=#1 x=0\n", "fn 1 \"helper\"\n  layout regs=0 ret=i64\n"), TARGET_LINUX,
         "extern fn 'helper' names no library: give it @link(\"<library>\")\n"},
        {"a call of a function with no code",
         main_of("    call d=0 a=#1 x=0\n", "fn 1 \"gone\"\n  flags dead=1\n  layout regs=1 ret=i64\n  block 0\n    ret a=r0\n"),
         TARGET_LINUX, "unresolved reference in 'main' to function 'gone'\n"},
        {"an argument past the 64th", main_of("    const_int d=0 a=#1\n    arg a=r0 b=#64\n"), TARGET_LINUX,
         "x64: argument position 64 in 'main' is past the last (63)\n"},
        {"a call of more than 64 arguments", main_of("    call d=0 a=#1 x=65\n", "fn 1 \"wide\"\n  layout regs=1 ret=i64\n"
                                                     "  block 0\n    ret a=r0\n"),
         TARGET_LINUX, "x64: a call in 'main' passes 65 arguments; at most 64 are passed\n"},
        {"a C call of more than 64 arguments",
         main_of("    call d=0 a=#1 x=65\n", "fn 1 \"labs\"\n  link_lib \"libc.so.6\"\n  layout params=1 regs=1 ret=i64\n"
                 "  cabi params=1 variadic=1\n    ret kind=i64 size=8 align=8 leaves=0\n"
                 "    param 0 kind=i64 size=8 align=8 leaves=0\n  reg_types i64\n"),
         TARGET_WIN64, "x64: a C call in 'main' passes 65 arguments; at most 64 cross the C boundary\n"},
        {"a frame past 2 GiB", main_of("    alloca d=1 a=#2147483000\n    const_int d=0 a=#0\n"), TARGET_LINUX,
         "x64: the frame of 'main' does not fit in 2 GiB\n"},
        // A listing may say how long a body is and how many calls it makes without holding them.
        {"machine code without its bytes",
         main_of("    const_int d=0 a=#0\n", "fn 1 \"code\"\n  asm bodies=1\n    conv 0 len=1 bytes=c3\n"
                 "    conv 1 len=1 bytes=-\n  flags export=1\n  block 0\n    asm\n"), TARGET_LINUX,
         "x64: the machine code of 'code' lacks its bytes or its call sites\n"},
        {"machine code without its call sites",
         main_of("    const_int d=0 a=#0\n", "fn 1 \"code\"\n  asm bodies=1\n    conv 0 len=1 calls=1 bytes=c3\n"
                 "    conv 1 len=1 bytes=c3\n  flags export=1\n  block 0\n    asm\n"), TARGET_WIN64,
         "x64: the machine code of 'code' lacks its bytes or its call sites\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(c.listing, c.target), c.error) << c.what;
}

// An opcode no listing can name (a module built in memory may hold one) fails the generation,
// unoptimised and optimised, rather than leaving the instruction out.
TEST(X64Codegen, AnUnknownOpcodeFails) {
    const std::string text = main_of("    const_int d=1 a=#5\n    add d=0 a=r1 b=r1\n");
    for (int optimize = 0; optimize < 2; optimize++) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = nullptr;
        TacReadError err{};
        ASSERT_TRUE(tac_read_full(arena, text.data(), text.size(), &m, &err)) << err.message;
        m->fns[0].blocks[0].ins[1].op = 200;
        x64_codegen_set_optimize(optimize);
        const char *why = nullptr;
        NativeImage *img = x64_codegen(arena, m, TARGET_LINUX, &why);
        EXPECT_EQ(img, nullptr) << "optimize " << optimize;
        if (img) std::free(img->code);
        EXPECT_STREQ(why, "x64: unknown opcode 200 in 'main'\n") << "optimize " << optimize;
        vesk_arena_destroy(arena);
    }
    x64_codegen_set_optimize(0);
}

// A number's text in the frame needs no allocator: it builds without one.
TEST(X64Codegen, FrameTextNeedsNoAllocator) {
    EXPECT_EQ(refusal(main_of("    const_int d=1 a=#5\n    int_to_str d=2 a=r1 x=2\n    const_int d=0 a=#0\n", "",
                              "regs=3 ret=i64\n  reg_types i64 i64 string")),
              "");
}
