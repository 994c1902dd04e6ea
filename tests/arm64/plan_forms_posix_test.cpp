// The forms the AArch64 plan chooses, each judged three ways: on the plan's own record of the
// instruction (the fields of A64PlanIns), on llvm-mc's reading of the words emitted, and by a
// run under qemu against the VM's run of the same listing. Every function f is reached through
// a function pointer, so that no inlining folds its parameters into constants. Also: the one
// retry of a function whose bit tests do not reach (none in the words kept), and jumps through
// chains of blocks that only jump, empty blocks and moves that do nothing, on both attempts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arm64/arm64.h"
#include "arm64/llvm_a64.h"
#include "asm/a64_qemu_harness.h"
#include "arm64/plan.h"
#include "front/targets.h"
#include "opt_check.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "writers/front_door.h"

namespace {

// What the inspection hook keeps of the plans of one build: each function's entries.
struct Plans {
    std::vector<std::string> names;
    std::vector<std::vector<A64PlanIns>> entries;
    static void keep(const AFnCtx *ctx, const A64Plan *plan, void *user) {
        auto *p = static_cast<Plans *>(user);
        p->names.emplace_back(ctx->fn->name, ctx->fn->name_len);
        p->entries.emplace_back(plan->ins, plan->ins + plan->ins_count);
    }
    const std::vector<A64PlanIns> *of(const std::string &name) const {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name) return &entries[i];
        return nullptr;
    }
};

bool have_qemu() { return a64_qemu::have_qemu(); }

int run_qemu(const u8 *bytes, u32 size) { return a64_qemu::run_executable(bytes, size, "/tmp/vesk_a64forms_XXXXXX"); }

// A listing of f (its layout, register and local types, body) and a main that calls it through
// a pointer with the arguments given (as i64 constants) and returns its result.
std::string listing(const std::string &layout, const std::string &types, const std::string &body,
                    const std::vector<i64> &args, const std::string &more = "") {
    std::string s = "tac-full 1\nfunctions\nfn 0 \"f\"\n  layout " + layout + "\n" + types + body;
    u32 n = u32(args.size());
    s += "fn 1 \"main\"\n  layout regs=" + std::to_string(n + 2) + " ret=i64\n  block 0\n    fn_addr d=0 a=#0\n";
    for (u32 k = 0; k < n; k++) s += "    const_int d=" + std::to_string(k + 1) + " a=#" + std::to_string(args[k]) + "\n";
    for (u32 k = 0; k < n; k++) s += "    arg a=r" + std::to_string(k + 1) + " b=#" + std::to_string(k) + "\n";
    s += "    call_ind d=" + std::to_string(n + 1) + " a=r0 x=" + std::to_string(n) + "\n    ret a=r" + std::to_string(n + 1) +
         "\n" + more + "end\n";
    return s;
}

struct Built {
    Plans plans;
    std::string f_text;     // llvm-mc's reading of f's words, "; "-joined
    std::vector<u32> f_words;
    int native = -1;        // the exit status under qemu, -1 without qemu
    int vm = -1;            // the VM's result, low byte
    std::string error;
};

// Built optimised (planned), or at -O0 on the generic path.
Built build(const std::string &text, int optimize = 1) {
    Built out;
    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        out.error = "listing line " + std::to_string(err.line) + ": " + err.message;
        vesk_arena_destroy(arena);
        return out;
    }
    VmOutcome vm = opt_vm_run(m, false);
    out.vm = int(u64(vm.result) & 0xFF);
    // The generator lowers the module in place: a fresh copy for the image.
    TacModule *again = nullptr;
    tac_read_full(arena, text.data(), text.size(), &again, &err);
    aarch64_codegen_set_optimize(optimize);
    a_plan_test_inspect(Plans::keep, &out.plans);
    const char *why = nullptr;
    NativeImage *img = aarch64_codegen(arena, m, TARGET_LINUX_ARM64, &why);
    a_plan_test_inspect(nullptr, nullptr);
    if (!img) {
        out.error = why ? why : "no image";
        vesk_arena_destroy(arena);
        return out;
    }
    const NativeFn &f = img->functions[0];
    std::vector<u32> words;
    for (u32 at = 0; at + 4 <= f.code_size; at += 4) {
        const u8 *p = img->code + f.code_offset + at;
        words.push_back(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    }
    std::free(img->code);
    std::vector<std::string> ins;
    out.f_words = words;
    if (words.size() < 100000 && have_llvm_mc_a64() && llvm_decode_a64(words, &ins))
        for (const std::string &t : ins) out.f_text += t + "; ";
    if (have_qemu()) {
        u8 *bytes = nullptr;
        u32 size = 0;
        if (vesk_emit_executable(arena, again, TARGET_LINUX_ARM64, "forms", nullptr, &bytes, &size, &why))
            out.native = run_qemu(bytes, size);
        std::free(bytes);
    }
    vesk_arena_destroy(arena);
    return out;
}

// Whether a live entry of f's plan is a bit test.
bool plans_bit_test(const Built &b) {
    const std::vector<A64PlanIns> *f = b.plans.of("f");
    bool found = false;
    if (f)
        for (const A64PlanIns &e : *f) found |= !e.dead && e.bit_test;
    return found;
}

using Check = std::function<bool(const A64PlanIns &)>;

struct Case {
    const char *what;
    std::string text;
    Check entry;                        // some live entry of f's plan must pass it (null: none asked)
    std::vector<std::string> want;      // in llvm-mc's reading of f
    std::vector<std::string> refuse;    // not in it
};

void judge(const Case &c) {
    SCOPED_TRACE(c.what);
    Built b = build(c.text);
    ASSERT_EQ(b.error, "");
    const std::vector<A64PlanIns> *f = b.plans.of("f");
    ASSERT_NE(f, nullptr) << "f was not planned";
    if (c.entry) {
        bool found = false;
        for (const A64PlanIns &e : *f) found |= !e.dead && c.entry(e);
        EXPECT_TRUE(found) << "no planned entry of f has the form";
    }
    if (!b.f_text.empty()) {
        for (const std::string &w : c.want) EXPECT_NE(b.f_text.find(w), std::string::npos) << w << " in " << b.f_text;
        for (const std::string &w : c.refuse) EXPECT_EQ(b.f_text.find(w), std::string::npos) << w << " in " << b.f_text;
    }
    if (b.native >= 0) EXPECT_EQ(b.native, b.vm) << "qemu against the VM";
}

// f(x) = 11 when the compare holds, else 22.
std::string branch_on(const std::string &types, const std::string &test, i64 arg) {
    return listing("params=1 regs=7 ret=i64", types + " i64 i64\n",
                   "  block 0\n" + test + "    branch a=r4 b=#1 x=2\n  block 1\n    const_int d=5 a=#11\n    ret a=r5\n"
                   "  block 2\n    const_int d=6 a=#22\n    ret a=r6\n",
                   {arg});
}

// f(x, y) = the value the body leaves in r3.
std::string value_of(const std::string &types, const std::string &body, std::vector<i64> args, u32 regs = 8) {
    return listing("params=2 regs=" + std::to_string(regs) + " ret=i64", types, "  block 0\n" + body + "    ret a=r3\n", args);
}

}  // namespace

TEST(A64PlanForms, Folds) {
    std::vector<Case> cases = {
        {"a branch on x & 8 tests bit 3", branch_on("  reg_types i64 i64 i64 i64 bool",
                                                    "    const_int d=1 a=#8\n    and d=2 a=r0 b=r1\n    const_int d=3 a=#0\n"
                                                    "    cmp_ne d=4 a=r2 b=r3\n", 12),
         [](const A64PlanIns &e) { return e.cmp_fused && e.bit_test && e.bit_index == 3; }, {", #3, #"}, {"and x", "cmp"}},
        {"x & 12 is two bits: no bit test but a tst", branch_on("  reg_types i64 i64 i64 i64 bool",
                                                                 "    const_int d=1 a=#12\n    and d=2 a=r0 b=r1\n    const_int d=3 a=#0\n"
                                                                 "    cmp_eq d=4 a=r2 b=r3\n", 4),
         [](const A64PlanIns &e) { return e.cmp_fused && !e.bit_test && e.tst; }, {"tst x", "#0xc"}, {"tbz", "tbnz"}},
        {"an i8 and with -128: bit 7 is its sign, no bit test", branch_on("  reg_types i8 i8 i8 i8 bool",
                                                                           "    const_int d=1 a=#-128\n    and d=2 a=r0 b=r1\n"
                                                                           "    const_int d=3 a=#0\n    cmp_ne d=4 a=r2 b=r3\n", -100),
         [](const A64PlanIns &e) { return e.cmp_fused && !e.bit_test; }, {}, {"tbz", "tbnz"}},
        {"a u8 and with 128 tests bit 7", branch_on("  reg_types u8 u8 u8 u8 bool",
                                                    "    const_int d=1 a=#128\n    and d=2 a=r0 b=r1\n    const_int d=3 a=#0\n"
                                                    "    cmp_ne d=4 a=r2 b=r3\n", 200),
         [](const A64PlanIns &e) { return e.bit_test && e.bit_index == 7; }, {", #7, #"}, {}},
        {"an i32 below 0 tests bit 31", branch_on("  reg_types i32 i64 i64 i32 bool",
                                                  "    const_int d=3 a=#0\n    cmp_lt d=4 a=r0 b=r3\n", -5),
         [](const A64PlanIns &e) { return e.bit_test && e.bit_index == 31; }, {"#31, #"}, {"cmp"}},
        {"TST of -8192", branch_on("  reg_types i64 i64 i64 i64 bool",
                                   "    const_int d=1 a=#-8192\n    and d=2 a=r0 b=r1\n    const_int d=3 a=#0\n"
                                   "    cmp_eq d=4 a=r2 b=r3\n", 8191),
         [](const A64PlanIns &e) { return e.tst; }, {"tst x", "#0xffffffffffffe000"}, {}},
        {"(x >> 4) & 255 of a u64 is ubfx at 4, 8 bits",
         value_of("  reg_types u64 u64 u64 u64 u64 u64 u64 u64\n",
                  "    const_int d=4 a=#4\n    shr d=5 a=r0 b=r4\n    const_int d=6 a=#255\n    and d=3 a=r5 b=r6\n", {0x12345, 0}),
         [](const A64PlanIns &e) { return e.bitfield && e.bf_lsb == 4 && e.bf_width == 8; }, {"ubfx", "#4, #8"}, {"lsr"}},
        {"(x >> 12) & 255 of a u16 is clipped to 4 bits",
         value_of("  reg_types u16 u16 u16 u16 u16 u16 u16 u16\n",
                  "    const_int d=4 a=#12\n    shr d=5 a=r0 b=r4\n    const_int d=6 a=#255\n    and d=3 a=r5 b=r6\n", {0xABCD, 0}),
         [](const A64PlanIns &e) { return e.bitfield && e.bf_lsb == 12 && e.bf_width == 4; }, {"ubfx", "#12, #4"}, {}},
        {"(x >> 12) & 255 of an i16 is not a bitfield",
         value_of("  reg_types i16 i16 i16 i16 i16 i16 i16 i16\n",
                  "    const_int d=4 a=#12\n    shr d=5 a=r0 b=r4\n    const_int d=6 a=#255\n    and d=3 a=r5 b=r6\n", {-2, 0}),
         [](const A64PlanIns &e) { return e.in.op == TAC_AND && !e.bitfield; }, {}, {"ubfx"}},
        {"a + (b << 3) is an add of a shifted operand",
         value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n",
                  "    const_int d=4 a=#3\n    shl d=5 a=r1 b=r4\n    add d=3 a=r0 b=r5\n", {5, 7}),
         [](const A64PlanIns &e) { return e.shifted_op && e.shift_amount == 3 && e.shift_kind == A_SHIFT_LSL; },
         {"lsl #3"}, {"lsl x"}},
        {"(b << 3) - a is not folded: sub shifts its second operand only",
         value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n",
                  "    const_int d=4 a=#3\n    shl d=5 a=r1 b=r4\n    sub d=3 a=r5 b=r0\n", {5, 7}),
         [](const A64PlanIns &e) { return e.in.op == TAC_SUB && !e.shifted_op; }, {"lsl x"}, {}},
        {"a + b * c is a multiply-add", value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n",
                                                 "    const_int d=4 a=#13\n    add d=6 a=r1 b=r4\n    mul d=5 a=r1 b=r6\n"
                                                 "    add d=3 a=r0 b=r5\n", {5, 7}),
         [](const A64PlanIns &e) { return e.madd_fused && e.in.op == TAC_ADD; }, {"madd"}, {"mul x"}},
        {"a - b * c is a multiply-subtract", value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n",
                                                      "    const_int d=4 a=#13\n    add d=6 a=r1 b=r4\n    mul d=5 a=r1 b=r6\n"
                                                      "    sub d=3 a=r0 b=r5\n", {5, 7}),
         [](const A64PlanIns &e) { return e.madd_fused && e.in.op == TAC_SUB; }, {"msub"}, {"mul x"}},
    };
    for (const Case &c : cases) judge(c);
}

TEST(A64PlanForms, Arithmetic) {
    std::vector<Case> cases = {
        {"x * 9 is an add of x shifted by 3",
         value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n", "    const_int d=4 a=#9\n    mul d=3 a=r0 b=r4\n", {11, 0}), nullptr,
         {"lsl #3"}, {"mul", "madd"}},
        {"a signed / 8 rounds toward zero with shifts",
         value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n", "    const_int d=4 a=#8\n    div d=3 a=r0 b=r4\n", {-77, 0}), nullptr,
         {"asr x17", "lsr #61", "#3"}, {"sdiv"}},
        {"a signed % 8", value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n", "    const_int d=4 a=#8\n    mod d=3 a=r0 b=r4\n", {-77, 0}),
         nullptr, {"lsr #61"}, {"sdiv"}},
        {"a u64 / 10 multiplies by the reciprocal",
         value_of("  reg_types u64 u64 u64 u64 u64 u64 u64 u64\n", "    const_int d=4 a=#10\n    div d=3 a=r0 b=r4\n", {12345, 0}), nullptr,
         {"umulh"}, {"udiv"}},
        {"a u32 0xFFFFFFFF / 3",
         value_of("  reg_types u32 u32 u32 u32 u32 u32 u32 u32\n", "    const_int d=4 a=#3\n    div d=3 a=r0 b=r4\n", {0xFFFFFFFF, 0}), nullptr,
         {"smulh"}, {"div"}},
        {"a u32 0xFFFFFFFF % 3",
         value_of("  reg_types u32 u32 u32 u32 u32 u32 u32 u32\n", "    const_int d=4 a=#3\n    mod d=3 a=r0 b=r4\n", {0xFFFFFFFF, 0}), nullptr,
         {"msub"}, {"div"}},
        {"the smallest i64 / -1 is itself, by the hardware's division",
         value_of("  reg_types i64 i64 i64 i64 i64 i64 i64 i64\n", "    const_int d=4 a=#-1\n    div d=3 a=r0 b=r4\n",
                  {-9223372036854775807 - 1, 0}),
         nullptr, {"sdiv"}, {}},
        {"a 128-bit add is adds then adcs, its carry only in the flag",
         value_of("  reg_types u64 u64 u64 u64 u64 u64 u64 u64 u64 u64\n",
                  "    const_int d=4 a=#0\n    addc d=5 a=r0 b=r1 c=4 x=0\n    addc d=6 a=r0 b=r1 c=4 x=2\n"
                  "    addc d=7 a=r1 b=r0 c=6 x=0\n    xor d=3 a=r5 b=r7\n",
                  {-1, 5}, 10),
         [](const A64PlanIns &e) { return e.in.op == TAC_ADDC && e.carry_in == 1; }, {"adds", "adcs"}, {"cset"}},
    };
    for (const Case &c : cases) judge(c);
}

TEST(A64PlanForms, Pairs) {
    // f(p): two loads at p + lo_load and 8 past it (through a sum of p and the offset, which a
    // field offset below 0 needs), then two stores and a load back; main hands it an alloca's
    // middle.
    auto pair_case = [](i64 lo_load, i64 lo_store) {
        std::string body = "  block 0\n    const_int d=5 a=#" + std::to_string(lo_load) + "\n    add d=6 a=r0 b=r5\n"
                           "    load_field d=1 a=r6 b=#0 x=8\n    const_int d=7 a=#" + std::to_string(lo_load + 8) +
                           "\n    add d=8 a=r0 b=r7\n    load_field d=2 a=r8 b=#0 x=8\n    add d=3 a=r1 b=r2\n    const_int d=4 a=#5\n"
                           "    store_field a=r0 b=r3 x=" + std::to_string(0x80000000u | u32(lo_store)) +
                           "\n    store_field a=r0 b=r4 x=" + std::to_string(0x80000000u | u32(lo_store + 8)) +
                           "\n    load_field d=3 a=r0 b=#" + std::to_string(lo_store) + " x=8\n    ret a=r3\n";
        std::string text = "tac-full 1\nfunctions\nfn 0 \"f\"\n  layout params=1 regs=9 ret=i64\n"
                           "  reg_types ptr i64 i64 i64 i64 i64 ptr i64 ptr\n" +
                           body +
                           "fn 1 \"main\"\n  layout regs=6 ret=i64\n  reg_types ptr ptr i64 ptr i64 i64\n  block 0\n"
                           "    alloca d=0 a=#2048\n    const_int d=2 a=#1024\n    add d=3 a=r0 b=r2\n"
                           "    fn_addr d=1 a=#0\n    arg a=r3 b=#0\n    call_ind d=4 a=r1 x=1\n    ret a=r4\nend\n";
        return text;
    };
    std::vector<Case> cases = {
        {"loads at -512 and -504, stores at 504 and 512", pair_case(-512, 504),
         [](const A64PlanIns &e) { return e.pair == 1 && e.pair_disp == -512; }, {"ldp x", "#-512]", "stp x", "#504]"}, {}},
        {"loads at 504 and 512 pair", pair_case(504, 0), [](const A64PlanIns &e) { return e.pair == 1 && e.pair_disp == 504; },
         {"ldp x", "#504]"}, {}},
        {"loads at 512 and 520 do not", pair_case(512, 0), [](const A64PlanIns &e) { return e.in.op == TAC_LOAD_FIELD && !e.pair; },
         {"stp x"}, {"ldp x"}},
    };
    for (const Case &c : cases) judge(c);
}

TEST(A64PlanForms, Selects) {
    // f(x, a, b) with the local l: the arms store l, then l is returned.
    auto select_case = [](const std::string &before, const std::string &arms) {
        // The local is an i32: the listing reader records no i64 types, and a local without a
        // recorded type is not promoted.
        return listing("params=3 locals=1 regs=8 ret=i64", "  reg_types i64 i32 i32 i64 bool i32 i64 i32\n  local_types i32\n",
                       "  block 0\n" + before + "    const_int d=3 a=#0\n    cmp_gt d=4 a=r0 b=r3\n    branch a=r4 b=#1 x=2\n" + arms +
                           "  block 3\n    load d=5 a=#0\n    ret a=r5\n",
                       {3, 40, 50});
    };
    std::vector<Case> cases = {
        {"a diamond is one csel", select_case("", "  block 1\n    store a=#0 b=r1\n    jump a=#3\n  block 2\n    store a=#0 b=r2\n    jump a=#3\n"),
         [](const A64PlanIns &e) { return e.select && e.sel_b == 2; }, {"csel"}, {"b.", "cbz", "cbnz"}},
        {"a triangle keeps the local's value otherwise",
         select_case("    store a=#0 b=r2\n    add d=6 a=r2 b=r2\n    store a=#1 b=r6\n",
                     "  block 1\n    store a=#0 b=r1\n    jump a=#3\n  block 2\n    jump a=#3\n"),
         [](const A64PlanIns &e) { return e.select && e.sel_b == kTacNoIndex; }, {"csel"}, {"b."}},
        {"the constant 0 stored before the test is the other value",
         select_case("    const_int d=7 a=#0\n    store a=#0 b=r7\n",
                     "  block 1\n    store a=#0 b=r1\n    jump a=#3\n  block 2\n    jump a=#3\n"),
         [](const A64PlanIns &e) { return e.select && e.sel_b != kTacNoIndex; }, {"csel", "xzr"}, {"b."}},
    };
    // The second case names a local 1 as well.
    cases[1].text = listing("params=3 locals=2 regs=8 ret=i64", "  reg_types i64 i32 i32 i64 bool i32 i64 i32\n  local_types i32 i32\n",
                            "  block 0\n    store a=#0 b=r2\n    const_int d=3 a=#0\n    cmp_gt d=4 a=r0 b=r3\n    branch a=r4 b=#1 x=2\n"
                            "  block 1\n    store a=#0 b=r1\n    jump a=#3\n  block 2\n    jump a=#3\n"
                            "  block 3\n    load d=5 a=#0\n    ret a=r5\n",
                            {3, 40, 50});
    for (const Case &c : cases) judge(c);
    // Both ways of each select run: the condition false too.
    for (Case c : cases) {
        size_t at = c.text.find("const_int d=1 a=#3");
        ASSERT_NE(at, std::string::npos);
        c.text.replace(at, 18, "const_int d=1 a=#-3");
        c.want.clear();
        c.what = "the other way";
        judge(c);
    }
}

namespace {

// f(x): when bit 3 of x is set (or, with sign_test, when the i32 x is below 0), a block of
// `adds` additions (4 bytes each) before it returns; else the chain: `jumps` blocks that only
// jump, an empty block and a block of moves that change nothing after every third, ending in a
// block that returns the local plus x. main returns f(0) + 3 * f(8) (or of -8 and 8).
std::string far_listing(u32 adds, u32 jumps, bool sign_test) {
    std::string s = "tac-full 1\nfunctions\nfn 0 \"f\"\n";
    // Blocks: 0 the test, 1 the long block, then the chain, then the end.
    std::vector<std::string> blocks;
    std::string test = sign_test ? "    const_int d=1 a=#0\n    cmp_lt d=2 a=r0 b=r1\n"
                                 : "    const_int d=1 a=#8\n    and d=3 a=r0 b=r1\n    const_int d=4 a=#0\n    cmp_ne d=2 a=r3 b=r4\n";
    u32 reg = 6;
    std::string big;
    u32 acc = 0;
    for (u32 k = 0; k < adds; k++, reg++) {
        big += (k % 2 ? "    xor d=" : "    add d=") + std::to_string(reg) + " a=r" + std::to_string(acc) + " b=r" +
               std::to_string(k ? reg - 1 : 0) + "\n";
        acc = reg;
    }
    big += "    ret a=r" + std::to_string(acc) + "\n";
    blocks.push_back(big);
    // The chain: block numbers from 2.
    u32 next = 2;
    std::vector<std::string> chain;
    for (u32 j = 0; j < jumps; j++) {
        // A jump-only block, then now and then an empty block and a block of moves.
        u32 me = next + u32(chain.size());
        bool extra = j % 3 == 2;
        u32 after = me + 1 + (extra ? 2 : 0);
        chain.push_back("    jump a=#" + std::to_string(me + 1) + "\n");
        if (extra) {
            chain.push_back("");  // empty: runs into the next block
            chain.push_back("    load d=5 a=#0\n    store a=#0 b=r5\n    jump a=#" + std::to_string(after) + "\n");
        }
    }
    blocks.insert(blocks.end(), chain.begin(), chain.end());
    blocks.push_back("    load d=" + std::to_string(reg) + " a=#0\n    add d=" + std::to_string(reg + 1) + " a=r" +
                     std::to_string(reg) + " b=r0\n    ret a=r" + std::to_string(reg + 1) + "\n");
    reg += 2;
    s += "  layout params=1 locals=1 regs=" + std::to_string(reg) + " ret=i64\n";
    s += std::string("  reg_types ") + (sign_test ? "i32" : "i64");
    for (u32 r = 1; r < reg; r++) s += r == 2 ? " bool" : r == 5 ? " i32" : " i64";
    s += "\n  local_types i32\n  block 0\n    const_int d=5 a=#7\n    store a=#0 b=r5\n" + test + "    branch a=r2 b=#1 x=2\n";
    for (size_t b = 0; b < blocks.size(); b++) s += "  block " + std::to_string(b + 1) + "\n" + blocks[b];
    s += "fn 1 \"main\"\n  layout regs=8 ret=i64\n  block 0\n    fn_addr d=0 a=#0\n    const_int d=1 a=#" +
         std::string(sign_test ? "-8" : "0") +
         "\n    arg a=r1 b=#0\n    call_ind d=2 a=r0 x=1\n    const_int d=3 a=#8\n    arg a=r3 b=#0\n    call_ind d=4 a=r0 x=1\n"
         "    const_int d=5 a=#3\n    mul d=6 a=r4 b=r5\n    add d=7 a=r2 b=r6\n    ret a=r7\nend\n";
    return s;
}

}  // namespace

// A bit test whose target lies more than 32 KiB away does not reach: the function is generated
// once more without bit tests, in the place of the first attempt, and runs as in the VM.
TEST(A64PlanForms, BitTestsOutOfReachAreRetriedWithout) {
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "x < 0 of an i32" : "x & 8");
        Built b = build(far_listing(9000, 4, sign));
        ASSERT_EQ(b.error, "");
        EXPECT_TRUE(plans_bit_test(b)) << "the plan forms the bit test";
        if (!b.f_text.empty()) {
            EXPECT_EQ(b.f_text.find("tbz"), std::string::npos);
            EXPECT_EQ(b.f_text.find("tbnz"), std::string::npos);
            EXPECT_NE(b.f_text.find(sign ? "tst x" : "tst x"), std::string::npos);
        }
        if (b.native >= 0) EXPECT_EQ(b.native, b.vm);
    }
    // Near, the bit test stays.
    Built near = build(far_listing(100, 4, false));
    ASSERT_EQ(near.error, "");
    if (!near.f_text.empty()) EXPECT_NE(near.f_text.find("tb"), std::string::npos) << near.f_text.substr(0, 400);
    if (near.native >= 0) EXPECT_EQ(near.native, near.vm);
}

namespace {

// f(n) = 77 for n = 0, else a loop over `pairs` additions and xors (an instruction each when
// planned, four at -O0) that tests at its end: n rounds, or with bit_test while bit 2 of the
// count is clear (four rounds, a tbz when planned). main returns f(0) + 3 * f(5). At -O0 the
// test of n branches forward over the loop to the return of 77 when n = 0.
std::string loop_listing(u32 pairs, bool bit_test = false) {
    std::string s = "tac-full 1\nfunctions\nfn 0 \"f\"\n  layout params=1 regs=9 ret=i64\n"
                    "  reg_types i64 i64 i64 i64 bool bool i64 i64 i64\n  block 0\n    const_int d=1 a=#0\n"
                    "    const_int d=2 a=#0\n    const_int d=3 a=#0\n    cmp_ne d=5 a=r0 b=r3\n    branch a=r5 b=#1 x=3\n"
                    "  block 1\n";
    for (u32 k = 0; k < pairs; k++) s += "    add d=1 a=r1 b=r0\n    xor d=1 a=r1 b=r2\n";
    s += "    const_int d=3 a=#1\n    add d=2 a=r2 b=r3\n";
    s += bit_test ? "    const_int d=8 a=#4\n    and d=6 a=r2 b=r8\n    const_int d=7 a=#0\n    cmp_eq d=4 a=r6 b=r7\n"
                    "    branch a=r4 b=#1 x=2\n"
                  : "    cmp_ge d=4 a=r2 b=r0\n    branch a=r4 b=#2 x=1\n";
    s += "  block 2\n    ret a=r1\n  block 3\n    const_int d=1 a=#77\n    ret a=r1\n";
    return s + "fn 1 \"main\"\n  layout regs=8 ret=i64\n  block 0\n    fn_addr d=0 a=#0\n    const_int d=1 a=#0\n"
               "    arg a=r1 b=#0\n    call_ind d=2 a=r0 x=1\n    const_int d=3 a=#5\n    arg a=r3 b=#0\n"
               "    call_ind d=4 a=r0 x=1\n    const_int d=5 a=#3\n    mul d=6 a=r4 b=r5\n    add d=7 a=r2 b=r6\n"
               "    ret a=r7\nend\n";
}

// The conditional branches of the words that take the long form: the inverted test over the
// next word, a B.
u32 long_branches(const std::vector<u32> &words) {
    u32 n = 0;
    for (size_t i = 0; i + 1 < words.size(); i++) {
        u32 w = words[i];
        bool bit_test = (w & 0x7E000000u) == 0x36000000u;
        bool cond = (w & 0xFF000010u) == 0x54000000u || (w & 0x7E000000u) == 0x34000000u || bit_test;
        u32 disp = w >> 5 & (bit_test ? 0x3FFFu : 0x7FFFFu);
        n += cond && disp == 2 && (words[i + 1] & 0xFC000000u) == 0x14000000u;
    }
    return n;
}

}  // namespace

// A conditional branch whose block lies more than 1 MiB away takes the long form on a later
// attempt, planned and at -O0, and runs as in the VM; near, every branch keeps its short form.
TEST(A64PlanForms, ConditionalBranchesOutOfReachTakeTheLongForm) {
    for (int optimize : {1, 0}) {
        SCOPED_TRACE(optimize ? "planned" : "-O0");
        Built far = build(loop_listing(140000), optimize);
        ASSERT_EQ(far.error, "");
        EXPECT_GT(far.f_words.size(), 280000u);
        // At -O0 both the forward and the backward test.
        EXPECT_GE(long_branches(far.f_words), optimize ? 1u : 2u);
        if (far.native >= 0) EXPECT_EQ(far.native, far.vm);
        Built near = build(loop_listing(100), optimize);
        ASSERT_EQ(near.error, "");
        EXPECT_EQ(long_branches(near.f_words), 0u);
        if (near.native >= 0) EXPECT_EQ(near.native, near.vm);
    }
    // A bit test beyond 1 MiB: neither tbz nor tst and a short B.cond reach, the long form does.
    for (u32 pairs : {140000u, 100u}) {
        SCOPED_TRACE(std::to_string(pairs) + " pairs past a bit test");
        Built bit = build(loop_listing(pairs, true));
        ASSERT_EQ(bit.error, "");
        EXPECT_TRUE(plans_bit_test(bit)) << "the plan forms the bit test";
        EXPECT_EQ(long_branches(bit.f_words) > 0, pairs > 1000);
        if (bit.native >= 0) EXPECT_EQ(bit.native, bit.vm);
    }
}

// Transfers through chains of 8, 9, 16 and 17 blocks that only jump, with empty blocks and
// blocks of moves that do nothing among them, each land on code: reached from a branch and
// through the empty blocks' fall-through, on the first attempt and (with the long block past
// a bit test) on the second.
TEST(A64PlanForms, ChainsOfJumpsLandOnCode) {
    for (u32 adds : {100u, 9000u})
        for (u32 jumps : {8u, 9u, 16u, 17u}) {
            SCOPED_TRACE(std::to_string(jumps) + " jumps, " + (adds > 8000 ? "second attempt" : "first attempt"));
            Built b = build(far_listing(adds, jumps, false));
            ASSERT_EQ(b.error, "");
            if (b.native >= 0) EXPECT_EQ(b.native, b.vm);
        }
}

// Frames: a function whose entry only tests a parameter and one side returns a parameter tests
// it in the register it arrives in and returns before the frame exists; the other side builds
// the frame (its call needs one) and never tests again.
TEST(A64PlanForms, ReturnsBeforeTheFrame) {
    std::string text =
        "tac-full 1\nfunctions\nfn 0 \"f\"\n  layout params=2 regs=6 ret=i64\n  reg_types i64 fn_ptr i64 bool i64 i64\n  block 0\n"
        "    const_int d=2 a=#2\n    cmp_lt d=3 a=r0 b=r2\n    branch a=r3 b=#1 x=2\n  block 1\n    ret a=r0\n  block 2\n"
        "    sub d=4 a=r0 b=r2\n    arg a=r4 b=#0\n    call_ind d=5 a=r1 x=1\n    add d=4 a=r5 b=r0\n    ret a=r4\n"
        "fn 1 \"main\"\n  layout regs=5 ret=i64\n  block 0\n    fn_addr d=0 a=#2\n    fn_addr d=1 a=#0\n    const_int d=2 a=#9\n"
        "    arg a=r2 b=#0\n    arg a=r0 b=#1\n    call_ind d=3 a=r1 x=2\n    const_int d=4 a=#1\n    arg a=r4 b=#0\n"
        "    arg a=r0 b=#1\n    call_ind d=4 a=r1 x=2\n    add d=3 a=r3 b=r4\n    ret a=r3\n"
        "fn 2 \"half\"\n  layout params=1 regs=3 ret=i64\n  block 0\n    const_int d=1 a=#1\n    shr d=2 a=r0 b=r1\n    ret a=r2\nend\n";
    Built b = build(text);
    ASSERT_EQ(b.error, "");
    if (!b.f_text.empty()) {
        EXPECT_EQ(b.f_text.find("cmp x0, #2; b.ge #8; ret; stp x29, x30"), 0u) << b.f_text;
        size_t frame = b.f_text.find("stp x29");
        EXPECT_EQ(b.f_text.find("cmp", frame), std::string::npos) << "the body tests again: " << b.f_text;
    }
    if (b.native >= 0) EXPECT_EQ(b.native, b.vm);
}
