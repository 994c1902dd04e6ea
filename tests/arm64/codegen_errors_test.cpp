// What aarch64_codegen refuses, each with its own text and no image: externs that name no
// library, calls of functions without code, argument positions past the last, frames past
// 2 GiB, opcodes without code, and branches to blocks that are not emitted. Then the
// resolution of calls and function addresses over a synthetic function table: each form
// reaches exactly its range, patches the word to its target and otherwise says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "arm64/arm64.h"
#include "arm64/encode.h"
#include "front/targets.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"

namespace {

// The text of the failure of generating the listing ("" when it built); `mutate` may change
// the module once read.
std::string refusal(const std::string &text, void (*mutate)(TacModule *) = nullptr, int optimize = 0) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::string said;
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        said = "listing line " + std::to_string(err.line) + ": " + err.message;
    } else {
        if (mutate) mutate(m);
        aarch64_codegen_set_optimize(optimize);
        const char *why = nullptr;
        NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
        if (img) std::free(img->code);
        else said = why ? why : "(no reason)";
    }
    vesk_arena_destroy(arena);
    return said;
}

std::string main_of(const std::string &body, const std::string &more = "", const std::string &layout = "regs=4 ret=i64") {
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout " + layout + "\n  block 0\n" + body + "    ret a=r0\n" + more + "end\n";
}

void unknown_opcode(TacModule *m) { m->fns[0].blocks[0].ins[0].op = 250; }
// The jump's target made a block the function does not have.
void jump_nowhere(TacModule *m) { m->fns[0].blocks[0].ins[1].a.value = 7; }

}  // namespace

TEST(A64Codegen, Refusals) {
    struct Case {
        const char *what;
        std::string listing;
        const char *error;
        void (*mutate)(TacModule *) = nullptr;
    } cases[] = {
        {"an extern without a library", main_of("    call d=0 a=#1 x=0\n", "fn 1 \"helper\"\n  layout regs=0 ret=i64\n"),
         "extern fn 'helper' names no library: give it @link(\"<library>\")\n"},
        {"the address of an extern without a library",
         main_of("    fn_addr d=0 a=#1 x=0\n", "fn 1 \"helper\"\n  layout regs=0 ret=i64\n"),
         "extern fn 'helper' names no library: give it @link(\"<library>\")\n"},
        {"a system call without a library: no platform declarations on linux-arm64",
         main_of("    const_int d=1 a=#60\n    arg a=r1 b=#0\n    call d=0 a=#1 x=1\n",
                 "fn 1 \"__syscall1\"\n  layout params=1 regs=1 ret=i64\n"),
         "extern fn '__syscall1' names no library: give it @link(\"<library>\")\n"},
        {"a call of a function with no code",
         main_of("    call d=0 a=#1 x=0\n", "fn 1 \"gone\"\n  flags dead=1\n  layout regs=1 ret=i64\n  block 0\n    ret a=r0\n"),
         "codegen_aarch64: call of 'gone', which has no code\n"},
        {"the address of a function with no code",
         main_of("    fn_addr d=0 a=#1 x=0\n", "fn 1 \"gone\"\n  flags dead=1\n  layout regs=1 ret=i64\n  block 0\n    ret a=r0\n"),
         "codegen_aarch64: call of 'gone', which has no code\n"},
        {"an argument past the 64th", main_of("    const_int d=0 a=#1\n    arg a=r0 b=#64\n"),
         "codegen_aarch64: argument position 64 in 'main' is past the last (63)\n"},
        {"a frame past 2 GiB", main_of("    alloca d=1 a=#2147483000\n    const_int d=0 a=#0\n"),
         "codegen_aarch64: the frame of 'main' does not fit in 2 GiB\n"},
        {"an opcode without code", main_of("    const_int d=0 a=#0\n"), "codegen_aarch64: no code for opcode 250 in 'main'\n",
         unknown_opcode},
        {"a jump to a block that is not emitted", main_of("    const_int d=0 a=#0\n    jump a=#1\n  block 1\n"),
         "codegen_aarch64: branch to a block that was not emitted in 'main'\n", jump_nowhere},
    };
    for (const Case &c : cases) EXPECT_EQ(refusal(c.listing, c.mutate), c.error) << c.what;
}

// The no-ops and what runs at all: a listing of them builds, optimised and not.
TEST(A64Codegen, NoOpsBuild) {
    std::string listing = main_of("    cpu_features d=1\n    const_int d=0 a=#0\n", "", "regs=2 ret=i64");
    EXPECT_EQ(refusal(listing, nullptr, 0), "");
    EXPECT_EQ(refusal(listing, nullptr, 1), "");
}

TEST(A64Codegen, CallsAndAddressesResolveWithinTheirReach) {
    Arena *arena = vesk_arena_create(0);
    u8 code[64];
    static const char kNames[] = "near" "none";
    NativeFn fns[2]{};
    fns[0].name = kNames;
    fns[0].name_len = 4;
    fns[1].name = kNames + 4;
    fns[1].name_len = 4;
    fns[1].code_size = 0;  // no code
    struct Case {
        const char *what;
        u32 kind;
        u32 first;       // the word at offset 16
        i64 target;      // the function's code offset
        const char *error;
    } cases[] = {
        {"bl forward to the last word it reaches", A_FIX_CALL, a_bl(0), 16 + (i64(1) << 27) - 4, nullptr},
        {"bl one word further", A_FIX_CALL, a_bl(0), 16 + (i64(1) << 27),
         "codegen_aarch64: call out of range (+-128 MiB) for 'near'\n"},
        {"b back", A_FIX_CALL, a_b(0), 0, nullptr},
        {"adr to the last byte it reaches", A_FIX_ADR, a_adr(false, 3, 0), 16 + (i64(1) << 20) - 4, nullptr},
        {"adr one word further", A_FIX_ADR, a_adr(false, 3, 0), 16 + (i64(1) << 20),
         "codegen_aarch64: function address out of ADR range (+-1 MiB) for 'near'\n"},
        {"far address at 2 GiB less a word", A_FIX_FAR, a_adr(false, 3, 0), 16 + 0x7FFF7FFCll, nullptr},
        {"far address at 1 GiB and a half", A_FIX_FAR, a_adr(false, 3, 0), 16 + 0x60001234ll, nullptr},
        {"far address past 2 GiB", A_FIX_FAR, a_adr(false, 3, 0), 16 + 0x80000000ll,
         "codegen_aarch64: function address out of range (+-2 GiB) for 'near'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(code, 0, sizeof code);
        u32 movz = a_movw(2, true, 16, 0, 1);
        std::memcpy(code + 16, &c.first, 4);
        std::memcpy(code + 20, &movz, 4);
        fns[0].code_offset = u32(c.target);
        fns[0].code_size = 4;
        AFixup f{c.kind, 16, 0};
        const char *why = a64_resolve_fixup(arena, code, sizeof code, fns, 2, f);
        u32 w, next;
        std::memcpy(&w, code + 16, 4);
        std::memcpy(&next, code + 20, 4);
        if (c.error) {
            EXPECT_STREQ(why, c.error);
            continue;
        }
        ASSERT_EQ(why, nullptr);
        i64 d = c.target - 16, got;
        if (c.kind == A_FIX_CALL) {
            EXPECT_EQ(w & 0xFC000000u, c.first);
            got = i64(i32(w << 6) >> 6) * 4;
        } else {
            i64 adr = i64(i32(((w >> 5 & 0x7FFFF) << 2 | (w >> 29 & 3)) << 11) >> 11);
            got = c.kind == A_FIX_FAR ? adr + i64(i32((next >> 5 & 0xFFFF) << 16)) : adr;
            EXPECT_EQ(w & 0x9F00001Fu, c.first & 0x9F00001Fu);
        }
        EXPECT_EQ(got, d);
    }
    // A target without code, by every form.
    for (u32 kind : {u32(A_FIX_CALL), u32(A_FIX_ADR), u32(A_FIX_FAR)}) {
        AFixup f{kind, 16, 1};
        EXPECT_STREQ(a64_resolve_fixup(arena, code, sizeof code, fns, 2, f), "codegen_aarch64: call of 'none', which has no code\n");
        AFixup outside{kind, 16, 7};
        EXPECT_STREQ(a64_resolve_fixup(arena, code, sizeof code, fns, 2, outside), "codegen_aarch64: call of '', which has no code\n");
    }
    vesk_arena_destroy(arena);
}

// Libraries named without an extension get the target's: ssl is ssl.dylib on macos-arm64 and
// libssl.so on linux-arm64, as the loader names it; a name with a dot is kept as written.
TEST(A64Codegen, ImportLibrariesTakeTheTargetsExtension) {
    std::string listing = "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=2 ret=i64\n  block 0\n"
                          "    call d=0 a=#1 x=0\n    call d=1 a=#2 x=0\n    ret a=r0\n"
                          "fn 1 \"SSL_new\"\n  link_lib \"ssl\"\n  layout regs=0 ret=i64\n"
                          "fn 2 \"getpid\"\n  link_lib \"libc.so.6\"\n  layout regs=0 ret=i64\nend\n";
    for (i32 target : {TARGET_MACOS_ARM64, TARGET_LINUX_ARM64}) {
        Arena *arena = vesk_arena_create(0);
        TacModule *m = nullptr;
        TacReadError err{};
        ASSERT_TRUE(tac_read_full(arena, listing.data(), listing.size(), &m, &err)) << err.message;
        aarch64_codegen_set_optimize(0);
        const char *why = nullptr;
        NativeImage *img = aarch64_codegen(arena, m, target, &why);
        ASSERT_NE(img, nullptr) << (why ? why : "");
        // A Linux program that loads libraries also imports the C library's exit, to end through it.
        bool on_linux = target == TARGET_LINUX_ARM64;
        ASSERT_EQ(img->import_count, on_linux ? 3u : 2u);
        EXPECT_STREQ(img->imports[0].library, on_linux ? "libssl.so" : "ssl.dylib");
        EXPECT_STREQ(img->imports[1].library, "libc.so.6");
        if (on_linux) {
            EXPECT_STREQ(img->imports[2].name, "exit");
            EXPECT_EQ(img->exit_call, img->imports[2].function_index + 1);
        }
        std::free(img->code);
        vesk_arena_destroy(arena);
    }
}
