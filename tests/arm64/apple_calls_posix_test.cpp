// C calls and C entries where Apple's arm64 convention departs from AAPCS64: narrow stack
// arguments packed at their own size and alignment, a variadic tail entirely on the stack in
// 8-byte slots, and bool, i8 and i16 extended by the caller. The same listings are generated for
// macos-arm64 and linux-arm64; llvm-mc reads the code, and each stack piece of the C call plan
// (the plan the oracle tests already hold to the platforms' compilers) must be stored, or for an
// entry loaded, with its size at its offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arm64/arm64.h"
#include "arm64/llvm_a64.h"
#include "front/targets.h"
#include "tac/cabi.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"

namespace {

// The listing's function 0 calls (or, for an entry, is) a C function of these parameter kinds.
struct Shape {
    const char *what;
    std::vector<const char *> params;  // the signature's kinds
    std::vector<const char *> extra;   // the variadic tail's kinds, as the registers' types say
};

u32 size_of(const std::string &k) {
    if (k == "bool" || k == "i8" || k == "u8") return 1;
    if (k == "i16" || k == "u16") return 2;
    if (k == "i32" || k == "u32" || k == "f32") return 4;
    return 8;
}

u32 kind_of(const std::string &k) {
    static const struct {
        const char *name;
        u32 kind;
    } kinds[] = {{"bool", RT_BOOL}, {"i8", RT_I8}, {"u8", RT_U8}, {"i16", RT_I16}, {"u16", RT_U16}, {"i32", RT_I32},
                 {"u32", RT_U32}, {"i64", RT_I64}, {"u64", RT_U64}, {"f32", RT_F32}, {"f64", RT_F64}};
    for (const auto &e : kinds)
        if (k == e.name) return e.kind;
    return RT_I64;
}

std::string cabi_block(const Shape &s, bool entry) {
    std::string t = std::string(entry ? "  flags cabi_entry=1\n" : "") + "  cabi params=" + std::to_string(s.params.size()) +
                    " variadic=" + (s.extra.empty() ? "0" : "1") + "\n    ret kind=i32 size=4 align=4 leaves=0\n";
    for (size_t i = 0; i < s.params.size(); i++) {
        u32 n = size_of(s.params[i]);
        t += "    param " + std::to_string(i) + " kind=" + s.params[i] + " size=" + std::to_string(n) +
             " align=" + std::to_string(n) + " leaves=0\n";
    }
    return t;
}

// main stages every argument from a constant and calls function 1, the C function.
std::string call_listing(const Shape &s) {
    u32 n = u32(s.params.size() + s.extra.size());
    std::string types, body;
    for (u32 i = 0; i < n; i++) {
        const char *k = i < s.params.size() ? s.params[i] : s.extra[i - s.params.size()];
        types += std::string(" ") + k;
        body += "    const_int d=" + std::to_string(i + 1) + " a=#" + std::to_string(i + 1) + "\n";
    }
    for (u32 i = 0; i < n; i++) body += "    arg a=r" + std::to_string(i + 1) + " b=#" + std::to_string(i) + "\n";
    body += "    call d=0 a=#1 x=" + std::to_string(n) + "\n    ret a=r0\n";
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=" + std::to_string(n + 1) + " ret=i64\n  reg_types i64" +
           types + "\n  block 0\n" + body + "fn 1 \"cfn\"\n  link_lib \"libc.so.6\"\n" + cabi_block(s, false) +
           "  layout params=" + std::to_string(s.params.size()) + " regs=" + std::to_string(s.params.size()) +
           " ret=i32\nend\n";
}

// A C entry of the shape whose body returns its first parameter.
std::string entry_listing(const Shape &s) {
    std::string types;
    for (const char *k : s.params) types += std::string(" ") + k;
    u32 n = u32(s.params.size());
    return "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=1 ret=i64\n  block 0\n    const_int d=0 a=#0\n"
           "    ret a=r0\nfn 1 \"centry\"\n" +
           cabi_block(s, true) + "  layout params=" + std::to_string(n) + " regs=" + std::to_string(n) + " ret=i32\n" +
           "  reg_types" + types + "\n  block 0\n    ret a=r0\nend\n";
}

// The function's instructions as llvm-mc reads them, or empty when it cannot be generated.
std::vector<std::string> generated(const std::string &listing, i32 target, u32 fn) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    std::vector<std::string> text;
    if (!tac_read_full(arena, listing.data(), listing.size(), &m, &err)) {
        ADD_FAILURE() << err.line << ": " << err.message << "\n" << listing;
    } else {
        aarch64_codegen_set_optimize(0);
        const char *why = nullptr;
        NativeImage *img = aarch64_codegen(arena, m, target, &why);
        if (!img) {
            ADD_FAILURE() << (why ? why : "no image") << "\n" << listing;
        } else {
            std::vector<u32> words;
            const NativeFn &f = img->functions[fn];
            for (u32 at = 0; at + 4 <= f.code_size; at += 4) {
                const u8 *p = img->code + f.code_offset + at;
                words.push_back(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
            }
            EXPECT_TRUE(llvm_decode_a64(words, &text));
            std::free(img->code);
        }
    }
    vesk_arena_destroy(arena);
    return text;
}

bool has(const std::vector<std::string> &text, const std::string &line) {
    for (const std::string &t : text)
        if (t == line) return true;
    return false;
}

std::string joined(const std::vector<std::string> &text) {
    std::string s;
    for (const std::string &t : text) s += t + "\n";
    return s;
}

CabiPlan plan_of(const Shape &s, i32 target) {
    CabiSig sig{};
    std::vector<CabiType> params(s.params.size());
    for (size_t i = 0; i < s.params.size(); i++) {
        u32 n = size_of(s.params[i]);
        params[i] = CabiType{kind_of(s.params[i]), n, n, 0, nullptr};
    }
    sig.params = u32(s.params.size());
    sig.param_types = params.data();
    sig.variadic = !s.extra.empty();
    sig.ret = CabiType{RT_I32, 4, 4, 0, nullptr};
    std::vector<u32> extra;
    for (const char *k : s.extra) extra.push_back(kind_of(k));
    CabiPlan plan{};
    EXPECT_TRUE(vesk_cabi_plan_call(vesk_cabi_of(target), &sig, extra.empty() ? nullptr : extra.data(),
                                    u32(s.params.size() + s.extra.size()), &plan));
    return plan;
}

// The store a stack piece of size n at [sp + off] takes (x13 carries it).
std::string stack_store(u32 n, u32 off) {
    const char *op = n == 1 ? "strb w13" : n == 2 ? "strh w13" : n == 4 ? "str w13" : "str x13";
    return std::string(op) + ", [sp" + (off ? ", #" + std::to_string(off) : "") + "]";
}

const Shape kShapes[] = {
    {"nine i8 and a tenth i16: the stack ones packed", {"i64", "i64", "i64", "i64", "i64", "i64", "i64", "i64", "i8", "i8", "i16"}, {}},
    {"a variadic tail after one fixed", {"i64"}, {"i32", "i64", "f64"}},
    {"narrow register arguments", {"bool", "i8", "u16", "i32"}, {}},
};

}  // namespace

TEST(A64AppleCalls, StackPiecesWhereThePlanPutsThem) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed (.ci/run installs it)";
    for (const Shape &s : kShapes) {
        for (i32 target : {TARGET_MACOS_ARM64, TARGET_LINUX_ARM64}) {
            SCOPED_TRACE(std::string(s.what) + (target == TARGET_MACOS_ARM64 ? " (macos-arm64)" : " (linux-arm64)"));
            CabiPlan plan = plan_of(s, target);
            std::vector<std::string> text = generated(call_listing(s), target, 0);
            ASSERT_FALSE(text.empty());
            if (plan.stack_size) {
                EXPECT_TRUE(has(text, "sub sp, sp, #" + std::to_string(plan.stack_size))) << joined(text);
            }
            for (u32 i = 0; i < plan.argc; i++)
                for (u32 k = 0; k < plan.args[i].piece_count; k++) {
                    const CabiPiece &p = plan.args[i].pieces[k];
                    if (p.class_ == CABI_STACK) {
                        EXPECT_TRUE(has(text, stack_store(p.size, p.stack_off))) << "argument " << i << "\n" << joined(text);
                    } else if (p.class_ == CABI_INT_REG && i < s.params.size()) {
                        // Apple's callee takes a narrow argument extended by its caller: the
                        // register is loaded or extended by the argument's own kind.
                        std::string r = std::to_string(p.reg), k = s.params[i];
                        std::string want = k == "bool" ? "uxtb w" + r + ", w" + r
                                           : k == "i8"  ? "ldursb x" + r + ","
                                           : k == "u8"  ? "ldurb w" + r + ","
                                           : k == "i16" ? "ldursh x" + r + ","
                                           : k == "u16" ? "ldurh w" + r + ","
                                           : k == "i32" ? "ldursw x" + r + ","
                                                        : "ldur x" + r + ",";
                        bool found = false;
                        for (const std::string &t : text) found = found || t.rfind(want, 0) == 0;
                        EXPECT_TRUE(found) << "argument " << i << " (" << k << "): no " << want << "\n" << joined(text);
                    }
                }
        }
    }
    // Apple's plan itself, as the tables above lean on it: the packed and the variadic offsets.
    CabiPlan packed = plan_of(kShapes[0], TARGET_MACOS_ARM64), aapcs = plan_of(kShapes[0], TARGET_LINUX_ARM64);
    EXPECT_EQ(packed.args[9].pieces[0].stack_off, 1u);
    EXPECT_EQ(packed.args[10].pieces[0].stack_off, 2u);
    EXPECT_EQ(aapcs.args[9].pieces[0].stack_off, 8u);
    CabiPlan tail = plan_of(kShapes[1], TARGET_MACOS_ARM64);
    for (u32 i = 1; i < 4; i++) EXPECT_EQ(tail.args[i].pieces[0].class_, CABI_STACK) << i;
}

TEST(A64AppleCalls, EntriesReadPackedStackParameters) {
    if (!have_llvm_mc_a64()) GTEST_SKIP() << "llvm-mc is not installed (.ci/run installs it)";
    const Shape &s = kShapes[0];
    for (i32 target : {TARGET_MACOS_ARM64, TARGET_LINUX_ARM64}) {
        SCOPED_TRACE(target == TARGET_MACOS_ARM64 ? "macos-arm64" : "linux-arm64");
        CabiPlan plan = plan_of(s, target);
        std::vector<std::string> text = generated(entry_listing(s), target, 1);
        ASSERT_FALSE(text.empty());
        // The caller's stack arguments lie above the frame record, at x29 + 16 + the saves: each
        // packed piece is read with its own size at its own offset from there.
        std::string all = joined(text);
        for (u32 i = 8; i < plan.argc; i++) {
            const CabiPiece &p = plan.args[i].pieces[0];
            ASSERT_EQ(p.class_, CABI_STACK);
            const char *op = p.size == 1 ? "ldrb w13" : p.size == 2 ? "ldrh w13" : "ldr x13";
            bool found = false;
            for (u32 saves = 0; saves <= 160 && !found; saves += 16)
                found = has(text, std::string(op) + ", [x29, #" + std::to_string(16 + saves + p.stack_off) + "]");
            EXPECT_TRUE(found) << "parameter " << i << " at " << p.stack_off << "\n" << all;
        }
    }
}
