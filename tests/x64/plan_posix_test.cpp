// The x64 planner: what it decides for small functions read from "tac-full 1" text (block
// order and rotation, fused compares, conditional moves, folded addresses, carries kept in the
// flags, low-32 and normalised values, parameter pins and the register rules of System V and
// win64), the instruction forms it chooses as llvm-mc decodes them, and a planner that fails at
// any allocation leaving nothing behind and the generic code in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/type_kinds.h"
#include "compile_source.h"
#include "front/targets.h"
#include "tac/opt_check.h"
#include "tac/opt_gen.h"
#include "tac/native_image.h"
#include "tac/tac_read.h"
#include "tac/tac_text.h"
#include "writers/front_door.h"
#include "x64/encode.h"
#include "x64/llvm_mc.h"
#include "x64/plan_internal.h"
#include "x64/ra_case.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

TacModule *read_module(Arena *arena, const std::string &text) {
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        ADD_FAILURE() << err.line << ": " << err.message << "\n" << text;
        return nullptr;
    }
    return m;
}

// The plan of function 0 of a listing, built as the generator would for the target.
struct Planned {
    Arena *arena = vesk_arena_create(0);
    XBuf code{};
    XFnCtx ctx{};
    X64Plan plan{};
    bool ok = false;
    Planned(const std::string &text, i32 target = TARGET_LINUX) {
        TacModule *m = read_module(arena, text);
        if (!m) return;
        ctx.code = &code;
        ctx.arena = arena;
        ctx.mod = m;
        ctx.fn = &m->fns[0];
        ctx.target = target;
        ctx.win64 = target == TARGET_WIN64 || target == TARGET_UEFI;
        ctx.reg_slots = ctx.fn->regs;
        ok = x_plan_build(&ctx, &plan);
    }
    ~Planned() {
        x_plan_free(&plan);
        x_plan_ctx_free(&ctx);
        xbuf_free(&code);
        vesk_arena_destroy(arena);
    }
    // The entry of the first instruction of an opcode at or after entry from.
    u32 find(u32 op, u32 from = 0) const {
        for (u32 i = from; i < plan.ins_count; i++)
            if (plan.ins[i].ins.op == op) return i;
        return kNone;
    }
};

std::string fn_text(const std::string &name, const std::string &layout, const std::string &types,
                    const std::string &body) {
    return "fn 0 \"" + name + "\"\n  layout " + layout + "\n" + (types.empty() ? "" : "  reg_types " + types + "\n") +
           body;
}

std::string module(const std::string &fns) { return "tac-full 1\nfunctions\n" + fns + "end\n"; }

// A counting loop: i from 0 while i < n, s += i; the header tests, the body jumps back.
const char *kLoop =
    "  block 0\n"
    "    const_int d=1 a=#0\n"
    "    const_int d=2 a=#0\n"
    "    const_int d=5 a=#1\n"
    "    jump a=#1\n"
    "  block 1\n"
    "    cmp_lt d=3 a=r1 b=r0\n"
    "    branch a=r3 b=#2 x=3\n"
    "  block 2\n"
    "    add d=2 a=r2 b=r1\n"
    "    add d=1 a=r1 b=r5\n"
    "    jump a=#1\n"
    "  block 3\n"
    "    ret a=r2\n";

TEST(PlanFields, LoopHeaderRotatedBehindItsBodyWithItsCompareFused) {
    Planned p(module(fn_text("loop", "params=1 regs=6 ret=i64", "", kLoop)));
    ASSERT_TRUE(p.ok);
    ASSERT_NE(p.plan.rotated, nullptr);
    EXPECT_TRUE(p.plan.rotated[1]);
    EXPECT_FALSE(p.plan.rotated[2]);
    EXPECT_EQ(p.plan.order[0], 0u);
    EXPECT_GT(p.plan.order_pos[1], p.plan.order_pos[2]) << "the test follows the body";
    u32 br = p.find(TAC_BRANCH), cmp = p.find(TAC_CMP_LT);
    EXPECT_TRUE(p.plan.ins[br].cmp_fused);
    EXPECT_EQ(p.plan.ins[br].cmp_entry, cmp);
    EXPECT_TRUE(p.plan.ins[cmp].dead);
    // The constants are known and take no register; the counters do.
    EXPECT_TRUE(p.ctx.is_const[5]);
    EXPECT_NE(p.ctx.phys_of[1], 255);
    EXPECT_NE(p.ctx.phys_of[2], 255);
}

TEST(PlanFields, PointerAccessesFoldBaseIndexScaleAndDisplacement) {
    struct Case {
        const char *what;
        const char *index;  // how r2, the index term, is made from r1
        u8 scale;
    } cases[] = {
        {"shl by 3", "    shl d=2 a=r1 b=r6\n", 8},
        {"mul by 4", "    mul d=2 a=r1 b=r7\n", 4},
        {"mul by 2, constant first", "    mul d=2 a=r8 b=r1\n", 2},
    };
    for (const Case &c : cases) {
        std::string body = std::string("  block 0\n    const_int d=6 a=#3\n    const_int d=7 a=#4\n    const_int d=8 a=#2\n") +
                           c.index +
                           "    add d=3 a=r0 b=r2\n"
                           "    load_ptr d=4 a=r3 x=8\n"
                           "    ret a=r4\n";
        Planned p(module(fn_text("f", "params=2 regs=9 ret=i64", "", body)));
        ASSERT_TRUE(p.ok) << c.what;
        const X64PlanIns &e = p.plan.ins[p.find(TAC_LOAD_PTR)];
        EXPECT_TRUE(e.has_addr) << c.what;
        EXPECT_EQ(e.addr_base, 0u) << c.what;
        EXPECT_EQ(e.addr_index, 1) << c.what;
        EXPECT_EQ(e.addr_scale, c.scale) << c.what;
        EXPECT_TRUE(p.plan.ins[p.find(TAC_ADD)].dead) << c.what << ": the sum is folded away";
    }
    // A constant term becomes the displacement; a sum with a second reader stays.
    {
        Planned p(module(fn_text("f", "params=1 regs=4 ret=i64", "",
                                 "  block 0\n    const_int d=1 a=#24\n    add d=2 a=r0 b=r1\n"
                                 "    load_ptr d=3 a=r2 x=8\n    ret a=r3\n")));
        ASSERT_TRUE(p.ok);
        const X64PlanIns &e = p.plan.ins[p.find(TAC_LOAD_PTR)];
        EXPECT_TRUE(e.has_addr);
        EXPECT_EQ(e.addr_base, 0u);
        EXPECT_EQ(e.addr_index, -1);
        EXPECT_EQ(e.addr_disp, 24);
    }
    {
        Planned p(module(fn_text("f", "params=1 regs=5 ret=i64", "",
                                 "  block 0\n    const_int d=1 a=#24\n    add d=2 a=r0 b=r1\n"
                                 "    load_ptr d=3 a=r2 x=8\n    add d=4 a=r3 b=r2\n    ret a=r4\n")));
        ASSERT_TRUE(p.ok);
        EXPECT_FALSE(p.plan.ins[p.find(TAC_LOAD_PTR)].has_addr);
        EXPECT_FALSE(p.plan.ins[p.find(TAC_ADD)].dead);
    }
}

TEST(PlanFields, AddressesFoldThroughAPointerCastAndFromTheBlockBefore) {
    const std::string cast = "    cast d=5 a=r3 x=" + std::to_string(RT_I64 | (RT_PTR << 8)) + "\n";
    struct Case {
        const char *what;
        std::string body;
        bool folded;
    } cases[] = {
        {"b + (i shl 3), converted to a pointer",
         "  block 0\n    const_int d=6 a=#3\n    shl d=2 a=r1 b=r6\n    add d=3 a=r0 b=r2\n" + cast +
             "    load_ptr d=4 a=r5 x=8\n    ret a=r4\n",
         true},
        {"the sum in the block before, which only jumps here",
         "  block 0\n    const_int d=6 a=#3\n    shl d=2 a=r1 b=r6\n    add d=3 a=r0 b=r2\n" + cast +
             "    jump a=#1\n  block 1\n    load_ptr d=4 a=r5 x=8\n    ret a=r4\n",
         true},
        {"the block before is one of two ways in",
         "  block 0\n    const_int d=6 a=#3\n    shl d=2 a=r1 b=r6\n    add d=3 a=r0 b=r2\n" + cast +
             "    branch a=r1 b=#1 x=2\n  block 1\n    jump a=#2\n  block 2\n    load_ptr d=4 a=r5 x=8\n    ret a=r4\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Planned p(module(fn_text("f", "params=2 regs=7 ret=i64", "", c.body)));
        ASSERT_TRUE(p.ok);
        const X64PlanIns &e = p.plan.ins[p.find(TAC_LOAD_PTR)];
        EXPECT_EQ(bool(e.has_addr), c.folded);
        if (c.folded) {
            EXPECT_EQ(e.addr_base, 0u);
            EXPECT_EQ(e.addr_index, 1);
            EXPECT_EQ(e.addr_scale, 8);
            EXPECT_TRUE(p.plan.ins[p.find(TAC_ADD)].dead);
            EXPECT_TRUE(p.plan.ins[p.find(TAC_CAST)].dead);
        }
    }
}

TEST(PlanFields, ACarryOnlyTheNextPairReadsStaysInTheFlag) {
    // Two words plus two words: the low pair's carry feeds only the high pair.
    const char *body =
        "  block 0\n"
        "    const_int d=4 a=#0\n"
        "    addc d=5 a=r0 b=r2 c=4 x=0\n"
        "    addc d=6 a=r0 b=r2 c=4 x=2\n"
        "    addc d=7 a=r1 b=r3 c=6 x=0\n"
        "    xor d=8 a=r5 b=r7\n"
        "    ret a=r8\n";
    Planned p(module(fn_text("add128", "params=4 regs=9 ret=i64", "", body)));
    ASSERT_TRUE(p.ok);
    u32 low = p.find(TAC_ADDC);
    EXPECT_FALSE(p.plan.ins[low].cf_only);
    EXPECT_TRUE(p.plan.ins[low + 1].cf_only);
    // A carry that something else reads is materialised.
    std::string read_twice(body);
    read_twice.replace(read_twice.find("xor d=8 a=r5 b=r7"), 17, "xor d=8 a=r6 b=r7");
    Planned q(module(fn_text("add128", "params=4 regs=9 ret=i64", "", read_twice)));
    ASSERT_TRUE(q.ok);
    EXPECT_FALSE(q.plan.ins[q.find(TAC_ADDC) + 1].cf_only);
}

TEST(PlanFields, LowHalvesAndNormalisedNarrowValues) {
    // r3 = r0 + r1 in i32 feeds only a 32-bit store: its readers need its low half; the u8
    // loaded from memory arrives zero-extended.
    const char *body =
        "  block 0\n"
        "    add d=3 a=r0 b=r1\n"
        "    store_ptr a=r2 b=r3 x=4\n"
        "    load_ptr d=4 a=r2 x=1\n"
        "    cast d=5 a=r4 x=1286\n"
        "    ret a=r5\n";
    Planned p(module(fn_text("narrow", "params=3 regs=6 ret=i64", "i32 i32 i64 i32 u8 i64", body)));
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.ctx.w32[3]);
    EXPECT_FALSE(p.ctx.w32[0]) << "a parameter arrives as the caller left it";
    EXPECT_TRUE(p.ctx.normalized[4]);
}

// if (a < b) local = c; return local: the arm is one store, done by a cmov at the branch. (A
// listing gives locals types only when one is not i64: the u64 local makes both typed.)
const char *kPick =
    "fn 0 \"pick\"\n  layout params=3 locals=2 regs=5 ret=i64\n  local_types i64 u64\n"
    "  block 0\n    store a=#0 b=r0\n    cmp_lt d=3 a=r0 b=r1\n    branch a=r3 b=#1 x=2\n"
    "  block 1\n    store a=#0 b=r2\n    jump a=#2\n"
    "  block 2\n    load d=4 a=#0\n    ret a=r4\n";

TEST(PlanFields, ConditionalMoveArmsAndTheirBranch) {
    Planned p(module(kPick));
    ASSERT_TRUE(p.ok);
    const X64PlanIns &br = p.plan.ins[p.find(TAC_BRANCH)];
    EXPECT_NE(br.cmov_mode, 0);
    EXPECT_EQ(br.cmov_block, 1u);
    u32 arm = p.plan.block_start[1];
    EXPECT_TRUE(p.plan.ins[arm].fused);
}

// The parameters' registers, the callee-saved rules and the XMM saves by target.
TEST(PlanFields, RegisterRulesOfSystemVAndWin64) {
    // A leaf that keeps its parameters where they arrive.
    const std::string leaf = module(fn_text("leaf", "params=2 regs=3 ret=i64", "",
                                            "  block 0\n    add d=2 a=r0 b=r1\n    ret a=r2\n"));
    {
        Planned p(leaf, TARGET_LINUX);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.ctx.phys_of[0], RDI);
        EXPECT_EQ(p.ctx.phys_of[1], RSI);
        EXPECT_EQ(p.ctx.callee_used, 0) << "rsi and rdi are caller-saved under System V";
    }
    {
        Planned p(leaf, TARGET_WIN64);
        ASSERT_TRUE(p.ok);
        // rcx and rdx are not handed out: the parameters move to registers of their own.
        EXPECT_NE(p.ctx.phys_of[0], RCX);
        EXPECT_NE(p.ctx.phys_of[0], 255);
        EXPECT_NE(p.ctx.phys_of[1], 255);
    }
    // A float live across a call: win64 saves the XMM register it gets, System V never does.
    const std::string floats =
        "tac-full 1\nfunctions\n"
        "fn 0 \"keep\"\n  layout params=1 regs=4 ret=f64\n  reg_types f64 f64 i64 f64\n"
        "  block 0\n    add d=1 a=r0 b=r0\n    call d=2 a=#1 x=0\n    add d=3 a=r1 b=r1\n    ret a=r3\n"
        "fn 1 \"other\"\n  layout regs=1 ret=i64\n  block 0\n    const_int d=0 a=#1\n    ret a=r0\n"
        "end\n";
    for (i32 target : {TARGET_LINUX, TARGET_WIN64}) {
        Planned p(floats, target);
        ASSERT_TRUE(p.ok) << target;
        if (target == TARGET_WIN64) {
            EXPECT_NE(p.ctx.xmm_saved, 0) << "an xmm register from xmm6 on is callee-saved";
            EXPECT_EQ(p.ctx.xmm_saved & 0x3F, 0);
        } else {
            EXPECT_EQ(p.ctx.xmm_saved, 0);
        }
    }
}

// What the general class's allocator input says of parameters and registers, by target.
struct GeneralInput {
    bool seen = false;
    std::vector<u8> callee;      // per allocator register (rbx, r12 … r15, rsi, rdi, r8 … r11)
    std::vector<u32> pins;       // per value; empty when the input has none
    std::vector<u8> value_flags;
    u8 relax_callee = 0;
    static void take(const RaInput *in, u32 cls, void *user) {
        auto *g = static_cast<GeneralInput *>(user);
        if (cls != 3) return;
        g->seen = true;
        g->callee.assign(in->callee_saved, in->callee_saved + in->reg_count);
        g->pins.clear();
        if (in->pin) g->pins.assign(in->pin, in->pin + in->value_count);
        g->value_flags.assign(in->value_flags, in->value_flags + in->value_count);
        g->relax_callee = in->relax_callee;
    }
};

TEST(PlanFields, ParameterPinsAndCalleeSavedRegistersByTarget) {
    // Allocator register indices: rsi 5, rdi 6, r8 7, r9 8; none past 10.
    constexpr u32 kNo = kNone, kRsi = 5, kRdi = 6, kR8 = 7, kR9 = 8;
    const std::string four = fn_text("four", "params=4 regs=6 ret=i64", "",
                                     "  block 0\n    add d=4 a=r0 b=r1\n    add d=5 a=r2 b=r3\n    add d=4 a=r4 b=r5\n    ret a=r4\n");
    const std::string filling =
        fn_text("fill", "params=4 regs=6 ret=i64", "",
                "  block 0\n    alloca d=4 a=#32\n    fill_bytes d=4 a=r0 b=#32\n    add d=5 a=r2 b=r3\n    ret a=r5\n");
    // A C entry of the same shape: no pins, and its parameters in callee-saved registers.
    const std::string c_entry =
        "fn 0 \"entry\"\n  layout params=4 regs=6 ret=i64\n  flags cabi_entry=1\n  cabi params=4 variadic=0\n"
        "    ret kind=i64 size=8 align=8 leaves=0\n    param 0 kind=i64 size=8 align=8 leaves=0\n"
        "    param 1 kind=i64 size=8 align=8 leaves=0\n    param 2 kind=i64 size=8 align=8 leaves=0\n"
        "    param 3 kind=i64 size=8 align=8 leaves=0\n"
        "  block 0\n    add d=4 a=r0 b=r1\n    add d=5 a=r2 b=r3\n    add d=4 a=r4 b=r5\n    ret a=r4\n";
    struct Case {
        const char *what;
        std::string fn;
        i32 target;
        u8 rsi_rdi_callee;
        std::vector<u32> pins;  // of parameters 0-3; empty: no pin array
        u8 relax;
    } cases[] = {
        {"System V: rdi, rsi, rdx, rcx", four, TARGET_LINUX, 0, {kRdi, kRsi, kNo, kNo}, 1},
        {"win64: rcx, rdx, r8, r9", four, TARGET_WIN64, 1, {kNo, kNo, kR8, kR9}, 1},
        {"uefi follows win64", four, TARGET_UEFI, 1, {kNo, kNo, kR8, kR9}, 1},
        {"win64, rsi and rdi used by a byte fill", filling, TARGET_WIN64, 0, {kNo, kNo, kR8, kR9}, 1},
        {"a C entry", c_entry, TARGET_LINUX, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GeneralInput g;
        x_plan_observe_ra(GeneralInput::take, &g);
        Planned p(module(c.fn), c.target);
        x_plan_observe_ra(nullptr, nullptr);
        ASSERT_TRUE(p.ok);
        ASSERT_TRUE(g.seen);
        ASSERT_EQ(g.callee.size(), 11u);
        for (u32 r = 0; r < 11; r++) EXPECT_EQ(g.callee[r], r < 5 ? 1 : r < 7 ? c.rsi_rdi_callee : 0) << r;
        ASSERT_EQ(g.pins.empty(), c.pins.empty());
        for (u32 v = 0; v < c.pins.size(); v++) EXPECT_EQ(g.pins[v], c.pins[v]) << v;
        for (u32 v = 0; v < 4; v++) EXPECT_TRUE(g.value_flags[v] & kRaNeedsCallee) << v;
        EXPECT_EQ(g.relax_callee, c.relax);
        // A pinned parameter of a leaf stays where it arrives (the fill is a call it lives across).
        static const u8 phys[11] = {RBX, R12, R13, R14, R15, RSI, RDI, R8, R9, R10, R11};
        for (u32 v = 0; v < c.pins.size() && c.fn != filling; v++)
            if (c.pins[v] != kNo) EXPECT_EQ(p.ctx.phys_of[v], phys[c.pins[v]]) << v;
        if (c.pins.empty())
            for (u32 v = 0; v < 4; v++) {
                u8 r = p.ctx.phys_of[v];
                EXPECT_TRUE(r == 255 || r == RBX || (r >= R12 && r <= R15)) << v << ": callee-saved or memory";
            }
    }
}

TEST(PlanFields, TheCopyStepRefusesWhatItCannotPlan) {
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"a call of 33 arguments", [] {
             std::string t = "tac-full 1\nfunctions\nfn 0 \"many\"\n  layout regs=2 ret=i64\n  block 0\n"
                             "    const_int d=0 a=#1\n";
             for (int k = 0; k < 33; k++) t += "    arg a=r0 b=#" + std::to_string(k) + "\n";
             t += "    call d=1 a=#1 x=33\n    ret a=r1\nfn 1 \"g\"\n  layout params=33 regs=33 ret=i64\n"
                  "  block 0\n    ret a=r0\nend\n";
             return t;
         }()},
        {"an argument not staged", module(fn_text("gap", "regs=2 ret=i64", "",
                                                  "  block 0\n    const_int d=0 a=#1\n    arg a=r0 b=#1\n"
                                                  "    call d=1 a=#0 x=2\n    ret a=r1\n"))},
    };
    for (const Case &c : cases) {
        Planned p(c.text);
        EXPECT_FALSE(p.ok) << c.what;
        EXPECT_EQ(p.ctx.phys_of, nullptr) << c.what;
        EXPECT_EQ(p.plan.ins, nullptr) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Instruction forms, decoded

// Function 0 of the listing generated optimised (planned unless mode says otherwise).
std::string decoded(const std::string &text, int mode = 0) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = read_module(arena, text);
    std::string out;
    if (m) {
        x64_codegen_set_optimize(1);
        x64_codegen_set_plan_mode(mode);
        const char *why = nullptr;
        NativeImage *img = x64_codegen(arena, m, TARGET_LINUX, &why);
        x64_codegen_set_plan_mode(0);
        EXPECT_NE(img, nullptr) << (why ? why : "");
        if (img) {
            const NativeFn &f = img->functions[0];
            std::vector<std::vector<u8>> pieces{{img->code + f.code_offset, img->code + f.code_offset + f.code_size}};
            std::vector<std::string> texts;
            EXPECT_TRUE(llvm_decode(pieces, &texts));
            if (!texts.empty()) out = texts[0];
            std::free(img->code);
        }
    }
    vesk_arena_destroy(arena);
    return out;
}

// A function the inliner keeps: it is large enough and called twice by main.
std::string with_main(const std::string &fn0, u32 params) {
    std::string t = "tac-full 1\nfunctions\n" + fn0 + "fn 1 \"main\"\n  layout regs=" + std::to_string(params + 2) +
                    " ret=i64\n  block 0\n";
    for (u32 k = 0; k < params; k++) t += "    const_int d=" + std::to_string(k) + " a=#" + std::to_string(k + 3) + "\n";
    for (int twice = 0; twice < 2; twice++) {
        for (u32 k = 0; k < params; k++) t += "    arg a=r" + std::to_string(k) + " b=#" + std::to_string(k) + "\n";
        t += "    call d=" + std::to_string(params) + " a=#0 x=" + std::to_string(params) + "\n";
    }
    t += "    ret a=r" + std::to_string(params) + "\nend\n";
    return t;
}

u32 count_of(const std::string &code, const std::string &what) {
    u32 n = 0;
    for (size_t at = code.find(what); at != std::string::npos; at = code.find(what, at + 1)) n++;
    return n;
}

TEST(PlanForms, ChosenInstructionsAsDecoded) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    struct Case {
        const char *what;
        std::string fn;
        u32 params;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"an add into a third register is one lea",
         fn_text("f", "params=2 regs=4 ret=i64", "",
                 "  block 0\n    add d=2 a=r0 b=r1\n    mul d=3 a=r2 b=r0\n    add d=3 a=r3 b=r2\n    ret a=r3\n"),
         2, {"lea "}, {}},
        {"a multiply by 8 is a shift", fn_text("f", "params=1 regs=3 ret=i64", "",
                                               "  block 0\n    const_int d=1 a=#8\n    mul d=2 a=r0 b=r1\n    ret a=r2\n"),
         1, {"shl ", ", 3"}, {"imul"}},
        {"a 32-bit multiply by 2^32 takes the constant's low half (zero)",
         fn_text("f", "params=1 regs=3 ret=i64", "i32 i64 i32",
                 "  block 0\n    const_int d=1 a=#4294967296\n    mul d=2 a=r0 b=r1\n    ret a=r2\n"),
         1, {}, {"shl", ", 32"}},
        {"a 32-bit multiply by 2^32 + 8 shifts by 3",
         fn_text("f", "params=1 regs=3 ret=i64", "i32 i64 i32",
                 "  block 0\n    const_int d=1 a=#4294967304\n    mul d=2 a=r0 b=r1\n    ret a=r2\n"),
         1, {"shl ", ", 3"}, {", 35", "imul"}},
        {"a signed division by 4 shifts instead of dividing",
         fn_text("f", "params=1 regs=3 ret=i64", "",
                 "  block 0\n    const_int d=1 a=#4\n    div d=2 a=r0 b=r1\n    ret a=r2\n"),
         1, {"mov rcx, rax; sar rcx, 63; shr rcx, 62; add rcx, rax; sar rcx, 2"}, {"idiv"}},
        {"a division by 7 multiplies by its reciprocal",
         fn_text("f", "params=1 regs=3 ret=i64", "",
                 "  block 0\n    const_int d=1 a=#7\n    div d=2 a=r0 b=r1\n    ret a=r2\n"),
         1, {"imul"}, {"idiv"}},
        {"a branch to the next block is one jcc",
         fn_text("f", "params=2 regs=3 ret=i64", "",
                 "  block 0\n    cmp_lt d=2 a=r0 b=r1\n    branch a=r2 b=#1 x=2\n  block 1\n    ret a=r0\n"
                 "  block 2\n    ret a=r1\n"),
         2, {"cmp ", "jge "}, {"setl", "test "}},
        {"an f64 field goes between memory and its xmm register in one movsd",
         fn_text("f", "params=1 regs=4 ret=i64", "ptr f64 f64 i64",
                 "  block 0\n    load_field d=1 a=r0 b=#8 x=8\n    add d=2 a=r1 b=r1\n"
                 "    store_field a=r0 b=r2 x=16\n    const_int d=3 a=#0\n    ret a=r3\n"),
         1, {"movsd xmm6, [rdi + 8]", "movsd [rdi + 16], xmm"}, {"movq"}},
        {"a two-word add keeps its carry in the flag",
         fn_text("f", "params=4 regs=9 ret=i64", "",
                 "  block 0\n    const_int d=4 a=#0\n    addc d=5 a=r0 b=r2 c=4 x=0\n    addc d=6 a=r0 b=r2 c=4 x=2\n"
                 "    addc d=7 a=r1 b=r3 c=6 x=0\n    xor d=8 a=r5 b=r7\n    ret a=r8\n"),
         4, {"add ", "adc "}, {"setb", "neg "}},
    };
    for (const Case &c : cases) {
        std::string code = decoded(with_main(c.fn, c.params));
        for (const std::string &h : c.has) EXPECT_NE(code.find(h), std::string::npos) << c.what << ": " << code;
        for (const std::string &l : c.lacks) EXPECT_EQ(code.find(l), std::string::npos) << c.what << ": " << code;
    }
}

TEST(PlanForms, AnIfArmBecomesAConditionalMove) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    std::string fn = kPick;
    std::string code = decoded(with_main(fn, 3));
    EXPECT_NE(code.find("cmovl"), std::string::npos) << code;
    EXPECT_EQ(count_of(code, "jl ") + count_of(code, "jge "), 0u) << code;
}

// A call whose result register is also one the allocator saves around it (a cold call that
// reads and writes one value sets both masks): after the call the register holds the new
// value, so it is stored before the call but not reloaded after it.
TEST(PlanForms, ASavedRegisterTheCallWritesIsNotReloaded) {
    if (!have_llvm_mc()) GTEST_SKIP() << "llvm-mc is not installed";
    Planned p(module("fn 0 \"f\"\n  layout params=1 regs=3 ret=i64\n"
                     "  block 0\n    arg a=r0 b=#0\n    call d=1 a=#1 x=1\n    add d=2 a=r1 b=r0\n    ret a=r2\n"
                     "fn 1 \"g\"\n  layout params=1 regs=1 ret=i64\n  block 0\n    ret a=r0\n"));
    ASSERT_TRUE(p.ok);
    u32 call = p.find(TAC_CALL);
    u8 g = p.ctx.phys_of[1];
    ASSERT_NE(g, 255) << "the result has a register";
    // Both masks name the result's register, as the allocator's would for such a value.
    p.plan.ins[call].save_mask = p.plan.ins[call].restore_mask = u16(1u << g);
    p.ctx.rare_saved = u16(1u << g);
    x_emit_block(&p.ctx, &p.plan, 0, -1);
    std::free(p.ctx.fixups);
    ASSERT_FALSE(p.code.failed);
    std::vector<std::string> texts;
    ASSERT_TRUE(llvm_decode({std::vector<u8>(p.code.bytes, p.code.bytes + p.code.len)}, &texts));
    static const char *names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    std::string code = texts[0], reg = names[g];
    size_t at = code.find("call ");
    ASSERT_NE(at, std::string::npos) << code;
    EXPECT_NE(code.substr(0, at).find("mov [rbp - "), std::string::npos) << "saved before the call: " << code;
    EXPECT_NE(code.find("mov " + reg + ", rax", at), std::string::npos) << code;
    EXPECT_EQ(code.find("mov " + reg + ", [rbp", at), std::string::npos) << "reloaded over the result: " << code;
}

// ---------------------------------------------------------------------------------------------
// Programs run natively

// A temporary directory, removed with what it holds.
struct TempDir {
    char path[32] = "/tmp/vesk_plan_XXXXXX";
    bool ok = mkdtemp(path) != nullptr;
    ~TempDir() {
        if (ok) std::system((std::string("rm -rf ") + path).c_str());
    }
};

// Runs an executable: its exit status, -2 when it did not exit.
int run_exe(const std::string &exe) {
    int rc = std::system((exe + " >/dev/null 2>&1").c_str());
    return rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -2;
}

// The module built optimised in a plan mode (the k-th planner allocation failing when fail_at
// is not 0) and run: its exit status, or -1 when the build failed, with the reason added; the
// planner's allocations during the build into *allocations when given.
int run_native(const std::string &text, int mode, u32 fail_at, std::string *why, u32 *allocations = nullptr) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = read_module(arena, text);
    int status = -1;
    if (m) {
        x64_codegen_set_optimize(1);
        x64_codegen_set_plan_mode(mode);
        x_plan_test_fail_allocation(fail_at);
        u8 *bytes = nullptr;
        u32 size = 0;
        const char *error = nullptr;
        bool built = vesk_emit_executable(arena, m, TARGET_LINUX, "plan", nullptr, &bytes, &size, &error);
        if (allocations) *allocations = x_plan_test_allocations();
        x_plan_test_fail_allocation(0);
        x64_codegen_set_plan_mode(0);
        TempDir dir;
        if (!built) {
            *why += std::string("emit: ") + (error ? error : "no reason") + "\n";
        } else if (dir.ok) {
            std::string exe = std::string(dir.path) + "/p";
            FILE *f = std::fopen(exe.c_str(), "wb");
            bool written = f && std::fwrite(bytes, 1, size, f) == size;
            if (f) std::fclose(f);
            if (written && chmod(exe.c_str(), 0755) == 0) status = run_exe(exe);
        }
        std::free(bytes);
    }
    vesk_arena_destroy(arena);
    return status;
}

// Every allocation of the planner, in turn, fails while function 0 is planned: the plan is
// refused with nothing left behind (ASan's leak check judges) or built without a pass that
// only improves it, and the program still ends with its status.
TEST(PlanFailures, EachAllocationFailingLeavesTheProgramCorrect) {
    // main returns loop(3) = 0 + 1 + 2.
    std::string text = with_main(fn_text("loop", "params=1 regs=6 ret=i64", "", kLoop), 1);
    std::string why;
    ASSERT_EQ(run_native(text, 1, 0, &why), 3) << why;
    ASSERT_EQ(run_native(text, 0, 0, &why), 3) << why;
    // How many allocations the plans of the whole module make.
    u32 total = 0;
    ASSERT_EQ(run_native(text, 0, 0, &why, &total), 3);
    ASSERT_GT(total, 10u);
    for (u32 k = 1; k <= total; k++) EXPECT_EQ(run_native(text, 0, k, &why), 3) << "allocation " << k << "\n" << why;
}

// ---------------------------------------------------------------------------------------------
// Vectors: xmm registers, 16-byte slots and folded addresses

// Vector operations on u32 lanes: the extra word of each form.
constexpr u32 kSplat = 8 * 256 + 1, kAdd = 8 * 256 + 2, kSub = 8 * 256 + 3, kCopy = 8 * 256 + 0, kGet = 8 * 256 + 19;

std::string vec_op(u32 d, u32 x, const std::string &a, const std::string &b = "-") {
    return "    vec d=" + std::to_string(d) + " a=" + a + " b=" + b + " x=" + std::to_string(x) + "\n";
}
std::string r_(u32 v) { return "r" + std::to_string(v); }

// f(x): eight vectors k_j = splat(j + 1) and a = splat(100) stay live across d = a - b with
// b = splat(x) read last there, so the only free register d can get is b's; the result adds
// lane 0 of d, of a and of every k_j: 97 + 100 + 36 for x = 3. reg_types makes r40 an f64, a
// float the float class would plan were no vector in a register.
std::string sharing_b() {
    std::string body = "  block 0\n";
    u32 k0 = 10;
    for (u32 j = 0; j < 8; j++) {
        body += "    const_int d=" + std::to_string(30 + j) + " a=#" + std::to_string(j + 1) + "\n";
        body += "    alloca d=" + std::to_string(k0 + j) + " a=#16\n" + vec_op(k0 + j, kSplat, r_(30 + j));
    }
    body += "    const_int d=38 a=#100\n    alloca d=1 a=#16\n" + vec_op(1, kSplat, "r38");
    body += "    alloca d=2 a=#16\n" + vec_op(2, kSplat, "r0");
    body += "    alloca d=3 a=#16\n" + vec_op(3, kSub, "r1", "r2");
    body += "    vec_get d=4 a=r3 b=#0 x=" + std::to_string(kGet) + "\n";
    body += "    vec_get d=5 a=r1 b=#0 x=" + std::to_string(kGet) + "\n    add d=4 a=r4 b=r5\n";
    for (u32 j = 0; j < 8; j++)
        body += "    vec_get d=5 a=" + r_(k0 + j) + " b=#0 x=" + std::to_string(kGet) + "\n    add d=4 a=r4 b=r5\n";
    body += "    cast d=40 a=r4 x=" + std::to_string(RT_I64 | (RT_F64 << 8)) + "\n    add d=40 a=r40 b=r40\n    ret a=r4\n";
    std::string types;
    for (u32 v = 0; v < 41; v++) types += v == 40 ? " f64" : " i64";
    return fn_text("f", "params=1 regs=41 ret=i64", types.substr(1), body);
}

TEST(PlanVectors, ADifferenceMayTakeTheRegisterOfItsSecondOperand) {
    Planned p(module(sharing_b()));
    ASSERT_TRUE(p.ok);
    ASSERT_NE(p.ctx.vreg_of, nullptr);
    for (u32 v : {1u, 2u, 3u, 10u, 17u}) {
        EXPECT_GE(p.ctx.vreg_of[v], 6) << v;
        EXPECT_LE(p.ctx.vreg_of[v], 15) << v;
    }
    EXPECT_EQ(p.ctx.vreg_of[3], p.ctx.vreg_of[2]) << "d = a - b in b's register";
    EXPECT_EQ(p.ctx.vslot_of, nullptr);
    EXPECT_EQ(p.ctx.freg_of, nullptr) << "no float class beside vector registers";
    EXPECT_EQ(p.ctx.xmm_saved, 0) << "System V saves no xmm register";
    // The same on win64 saves every xmm register it hands out.
    Planned w(module(sharing_b()), TARGET_WIN64);
    ASSERT_TRUE(w.ok);
    u16 handed = 0;
    for (u32 v = 0; v < 41; v++)
        if (w.ctx.vreg_of && w.ctx.vreg_of[v] != 255) handed |= u16(1u << w.ctx.vreg_of[v]);
    EXPECT_NE(handed, 0);
    EXPECT_EQ(w.ctx.xmm_saved, handed);
    // And it computes a - b, not b - b.
    std::string why;
    EXPECT_EQ(run_native(with_main(sharing_b(), 1), 0, 0, &why), 233) << why;
    EXPECT_EQ(run_native(with_main(sharing_b(), 1), 1, 0, &why), 233) << why;
}

// Thirteen vectors live at once: ten get the xmm registers and three share out 16-byte slots.
// With a call that twelve of them live across, those twelve take slots (no xmm register
// survives a call) and the thirteenth, made after the call, a register.
TEST(PlanVectors, ThirteenLiveVectorsAndACallTakeSlots) {
    for (bool call : {false, true}) {
        SCOPED_TRACE(call ? "with a call" : "without a call");
        std::string body = "  block 0\n";
        for (u32 j = 0; j < 12; j++) {
            body += "    const_int d=" + std::to_string(30 + j) + " a=#" + std::to_string(j + 1) + "\n";
            body += "    alloca d=" + std::to_string(10 + j) + " a=#16\n" + vec_op(10 + j, kSplat, r_(30 + j));
        }
        if (call) body += "    call d=5 a=#2 x=0\n";
        body += "    const_int d=4 a=#0\n    alloca d=22 a=#16\n" + vec_op(22, kSplat, "r4");
        for (u32 j = 0; j < 13; j++)
            body += "    vec_get d=6 a=" + r_(10 + j) + " b=#0 x=" + std::to_string(kGet) + "\n    add d=4 a=r4 b=r6\n";
        body += "    ret a=r4\n";
        std::string text = "tac-full 1\nfunctions\n" + fn_text("thirteen", "regs=42 ret=i64", "", body) +
                           "fn 1 \"main\"\n  layout regs=1 ret=i64\n  block 0\n    call d=0 a=#0 x=0\n    ret a=r0\n"
                           "fn 2 \"g\"\n  layout regs=1 ret=i64\n  block 0\n    const_int d=0 a=#0\n    ret a=r0\nend\n";
        Planned p(text);
        ASSERT_TRUE(p.ok);
        ASSERT_NE(p.ctx.vreg_of, nullptr);
        ASSERT_NE(p.ctx.vslot_of, nullptr);
        u32 in_regs = 0, in_slots = 0;
        for (u32 v = 10; v < 23; v++) {
            bool reg = p.ctx.vreg_of[v] != 255, slot = p.ctx.vslot_of[v] != 255;
            EXPECT_NE(reg, slot) << v << ": one home";
            in_regs += reg, in_slots += slot;
        }
        EXPECT_EQ(in_regs, call ? 1u : 10u);
        EXPECT_EQ(in_slots, call ? 12u : 3u);
        if (call) EXPECT_NE(p.ctx.vreg_of[22], 255);
        EXPECT_EQ(p.ctx.vslot_count, in_slots);
        std::string why;
        EXPECT_EQ(run_native(text, 0, 0, &why), 78) << why;  // 1 + 2 + ... + 12
    }
}

// f(x): a vector stored through buf + 32, copied from buf + 32 to buf + 48 (both addresses
// folded), loaded from buf + 48 into a register, and added to what buf + 16 holds (zeros) with
// operand a read straight from memory: lane 0 of the two results is 2x.
std::string folded_copies() {
    std::string body =
        "  block 0\n"
        "    alloca d=1 a=#64\n"
        "    const_int d=2 a=#32\n    add d=3 a=r1 b=r2\n"
        "    alloca d=4 a=#16\n" + vec_op(4, kSplat, "r0") + vec_op(3, kCopy, "r4") +
        "    const_int d=7 a=#48\n    add d=8 a=r1 b=r7\n"
        "    const_int d=9 a=#32\n    add d=10 a=r1 b=r9\n" + vec_op(8, kCopy, "r10") +
        "    const_int d=11 a=#48\n    add d=12 a=r1 b=r11\n"
        "    alloca d=15 a=#16\n" + vec_op(15, kCopy, "r12") +
        "    const_int d=13 a=#16\n    add d=14 a=r1 b=r13\n"
        "    alloca d=17 a=#16\n" + vec_op(17, kAdd, "r14", "r4") +
        "    vec_get d=5 a=r15 b=#0 x=" + std::to_string(kGet) + "\n"
        "    vec_get d=6 a=r17 b=#0 x=" + std::to_string(kGet) + "\n"
        "    add d=5 a=r5 b=r6\n    ret a=r5\n";
    return fn_text("f", "params=1 regs=18 ret=i64", "", body);
}

TEST(PlanVectors, CopiesAndOperandsThroughFoldedAddresses) {
    Planned p(module(folded_copies()));
    ASSERT_TRUE(p.ok);
    struct Want {
        const char *what;
        u32 d;  // destination of the vec instruction
        bool vec_store, addr2;
        i32 disp;
    } wants[] = {
        {"a register vector stored at buf + 32", 3, true, false, 32},
        {"buf + 32 copied to buf + 48", 8, true, true, 48},
        {"buf + 48 loaded into a register", 15, false, false, 48},
        {"an add reading operand a at buf + 16", 17, false, false, 16},
    };
    for (const Want &w : wants) {
        u32 i = kNone;
        for (u32 k = 0; k < p.plan.ins_count; k++)
            if (p.plan.ins[k].ins.op == TAC_VEC && p.plan.ins[k].ins.d == w.d) i = k;
        ASSERT_NE(i, kNone) << w.what;
        const X64PlanIns &e = p.plan.ins[i];
        EXPECT_TRUE(e.has_addr) << w.what;
        EXPECT_EQ(e.addr_base, 1u) << w.what;
        EXPECT_EQ(e.addr_disp, w.disp) << w.what;
        EXPECT_EQ(bool(e.vec_store), w.vec_store) << w.what;
        EXPECT_EQ(bool(e.vec_addr2), w.addr2) << w.what;
        if (w.addr2) {
            EXPECT_EQ(e.vec_addr2_base, 1u) << w.what;
            EXPECT_EQ(e.vec_addr2_disp, 32) << w.what;
        }
    }
    std::string why;
    for (int mode : {0, 1}) EXPECT_EQ(run_native(with_main(folded_copies(), 1), mode, 0, &why), 6) << mode << why;
}

// ---------------------------------------------------------------------------------------------
// The planner's allocator inputs against the allocator's own checker

struct Judged {
    u32 inputs[4] = {};  // per class: vector, vector slots, float, general
    u32 skipped = 0;     // inputs too large to judge by default
    std::string faults;
};

// Every input the planner builds, allocated again and judged: the hints it gives must keep
// the allocator's copy contract, or coalescing would make the answer invalid.
void judge_input(const RaInput *in, u32 cls, void *user) {
    auto *j = static_cast<Judged *>(user);
    j->inputs[cls & 3]++;
    if (in->ins_count > 3000 && !std::getenv("VESK_PLAN_CHECK_ALL")) {
        j->skipped++;
        return;
    }
    RaCase c = ra_case_of_input(*in);
    std::string why = ra_case_run(c, nullptr);
    if (!why.empty() && j->faults.size() < 4000) j->faults += "class " + std::to_string(cls) + ": " + why + "\n" + ra_case_text(c);
}

TEST(PlanInputs, EveryInputOfTheRunFixturesPassesTheAllocatorsChecker) {
    const std::string tests = std::string(VESK_TEST_DATA) + "/..", dir = tests + "/e2e/run";
    const std::string lib = tests + "/../stdlib";
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".vesk") == 0) files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    ASSERT_GT(files.size(), 50u) << dir;
    Judged j;
    u32 built = 0;
    x_plan_observe_ra(judge_input, &j);
    x64_codegen_set_optimize(1);
    for (const std::string &path : files) {
        std::string text;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        CompiledSource c = compile_source(path, text, TARGET_LINUX, lib);
        if (c.module) {
            const char *why = nullptr;
            if (NativeImage *img = x64_codegen(c.arena, c.module, TARGET_LINUX, &why)) {
                built++;
                std::free(img->code);
            }
        }
        if (c.arena) vesk_arena_destroy(c.arena);
        EXPECT_EQ(j.faults, "") << path;
        j.faults.clear();
    }
    x_plan_observe_ra(nullptr, nullptr);
    EXPECT_GT(built, files.size() / 2);
    EXPECT_GT(j.inputs[3], 2 * built) << "general inputs";
    EXPECT_GT(j.inputs[2], 0u) << "float inputs";
    EXPECT_GT(j.inputs[0], 0u) << "vector inputs";
    EXPECT_GT(j.inputs[1], 0u) << "vector slot inputs";
    EXPECT_LT(j.skipped, 8u);
    std::printf("judged: %u vector, %u vector slot, %u float, %u general inputs of %u programs; %u too large\n", j.inputs[0],
                j.inputs[1], j.inputs[2], j.inputs[3], built, j.skipped);
}

#ifdef VESK_TAC_BUILD
// Random programs of the optimiser's generator built natively, planned and with the planner
// off: each ends with the status the VM's run gives (the low byte of main's checksum); every
// eighth one deep and long. VESK_PLAN_SEEDS=N judges N more seeds from 1000000, every other
// one deep and long.
// (They may use the runtime's allocator: vesk_tac_build links its bridge.)
void judge_native(u64 seed, bool deep = false) {
    Arena *arena = vesk_arena_create(0);
    OptGenOptions options;
    if (deep) {
        options.segments = 20;
        options.depth = 3;
    }
    TacModule *m = opt_gen_program(arena, seed, options);
    ASSERT_NE(m, nullptr);
    VmOutcome vm = opt_vm_run(m, false);
    ASSERT_EQ(vm.error, "") << "seed " << seed;
    std::string text = tac_full_text(m);
    vesk_arena_destroy(arena);
    if (vm.trapped) return;
    int want = int(u64(vm.result) & 0xFF);
    TempDir dir;
    ASSERT_TRUE(dir.ok);
    std::string src = std::string(dir.path) + "/p.tac";
    FILE *f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    for (const char *plan : {"", "off"}) {
        std::string exe = std::string(dir.path) + "/p" + plan;
        std::string cmd = std::string("VESK_X64_PLAN=") + plan + " " + VESK_TAC_BUILD + " " + src + " -o " + exe;
        ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
        EXPECT_EQ(run_exe(exe), want) << (*plan ? "planner off" : "planned") << ", seed " << seed << "\n" << text;
    }
}

TEST(PlanPrograms, RandomProgramsEndAsInTheVm) {
    for (u64 seed = 1; seed <= 40 && !::testing::Test::HasFailure(); seed++) judge_native(seed, seed % 8 == 0);
    const char *more = std::getenv("VESK_PLAN_SEEDS");
    u64 n = more ? std::strtoull(more, nullptr, 10) : 0;
    for (u64 seed = 1000000; seed < 1000000 + n && !::testing::Test::HasFailure(); seed++) judge_native(seed, seed % 2);
}
#endif

}  // namespace
