// The register forms of floating point, which the generic path never takes: a function
// context with a hand-filled table of XMM homes, the selector's code for one instruction
// wrapped in a harness that loads the homes (xmm6 … xmm15 and the value slots) from memory,
// runs it and stores them back. Each case checks the result bits the code computes and the
// instructions llvm-mc reads where the homes make the form matter (a destination sharing b's
// register, a source in an XMM register converting into a slot). The generic forms run in the
// native float twins (tests/native/float_twins.py).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/tac_read.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/homes.h"
#include "x64/llvm_mc.h"

#if defined(__x86_64__)

namespace {

constexpr u32 kValues = 4;
constexpr u8 kNone = 255;

u64 f64_bits(double v) {
    u64 b;
    std::memcpy(&b, &v, 8);
    return b;
}
u64 f32_bits(float v) {
    u32 b;
    std::memcpy(&b, &v, 4);
    return b;
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four values of the given kinds; their XMM homes (or none: the slot); their bits on entry.
struct Homes {
    const char *types;  // reg_types of values 0 … 3
    u8 freg[kValues];
    u64 in[kValues];
};

typedef void (*Harness)(u64 *xmm, u64 *slots);

// Generates the instruction the emit callback selects inside the harness and runs it. *out
// gets every value's bits afterwards, *code (when given) the selector's instructions.
template <typename Emit>
bool run(const Homes &s, Emit emit, u64 out[kValues], std::string *code) {
    Arena *arena = vesk_arena_create(0);
    std::string text = std::string("tac-full 1\nfunctions 1\nfn 0 \"t\"\n  layout regs=4 ret=i64\n  reg_types ") + s.types +
                       "\n  block 0\n    ret a=#0\nend\n";
    TacModule *m = nullptr;
    TacReadError err{};
    bool ok = tac_read_full(arena, text.data(), text.size(), &m, &err);
    EXPECT_TRUE(ok) << err.line << ": " << err.message;
    XBuf buf{};
    if (ok) {
        XFnCtx ctx{};
        ctx.code = &buf;
        ctx.arena = arena;
        ctx.mod = m;
        ctx.fn = &m->fns[0];
        ctx.target = TARGET_LINUX;
        ctx.freg_of = const_cast<u8 *>(s.freg);  // the selector only reads it
        ctx.value_total = kValues;
        ctx.oom_handler = kTacNoIndex;
        // Harness: rdi the XMM homes (8 bytes each, by register number), rsi the slots.
        emit_push(&buf, RBP);
        emit_mov_reg_reg(&buf, RBP, RSP);
        emit_sub_rsp_imm32(&buf, 64);
        emit_store_slot(&buf, RDI, -48);
        emit_store_slot(&buf, RSI, -56);
        for (u32 v = 0; v < kValues; v++) {
            emit_load_bytes(&buf, RAX, RSI, i32(8 * v), 8);
            emit_store_slot(&buf, RAX, var_slot(&ctx, v));
        }
        for (u32 x = 6; x < 16; x++) {
            emit_load_bytes(&buf, RAX, RDI, i32(8 * x), 8);
            emit_mov_xmm_gpr(&buf, x, RAX, false);
        }
        u32 start = buf.len;
        emit(&ctx);
        u32 end = buf.len;
        emit_load_slot(&buf, RDI, -48);
        emit_load_slot(&buf, RSI, -56);
        for (u32 x = 6; x < 16; x++) {
            emit_mov_gpr_xmm(&buf, RAX, x, false);
            emit_store_pow2(&buf, RDI, i32(8 * x), RAX, 8);
        }
        for (u32 v = 0; v < kValues; v++) {
            emit_load_slot(&buf, RAX, var_slot(&ctx, v));
            emit_store_pow2(&buf, RSI, i32(8 * v), RAX, 8);
        }
        emit_mov_reg_reg(&buf, RSP, RBP);
        emit_pop(&buf, RBP);
        emit8(&buf, 0xC3);
        ok = !buf.failed && !ctx.error;
        EXPECT_EQ(ctx.error, nullptr) << ctx.error;
        std::vector<std::string> dec;
        if (ok && code && have_llvm_mc() && llvm_decode({std::vector<u8>(buf.bytes + start, buf.bytes + end)}, &dec)) *code = dec[0];
        void *mem = ok ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
        if (mem != MAP_FAILED && buf.len <= 4096) {
            std::memcpy(mem, buf.bytes, buf.len);
            if (mprotect(mem, 4096, PROT_READ | PROT_EXEC) == 0) {
                u64 xmm[16] = {}, slots[kValues] = {};
                for (u32 v = 0; v < kValues; v++) (s.freg[v] != kNone ? xmm[s.freg[v]] : slots[v]) = s.in[v];
                reinterpret_cast<Harness>(mem)(xmm, slots);
                for (u32 v = 0; v < kValues; v++) out[v] = s.freg[v] != kNone ? xmm[s.freg[v]] : slots[v];
            } else {
                ok = false;
            }
            munmap(mem, 4096);
        } else {
            ok = false;
        }
    }
    std::free(buf.bytes);
    vesk_arena_destroy(arena);
    return ok;
}

void expect_code(const std::string &code, const std::vector<std::string> &want) {
    if (!have_llvm_mc()) return;
    for (const std::string &w : want) EXPECT_NE(code.find(w), std::string::npos) << w << " in " << code;
}

TEST(X64FloatRegisters, ArithmeticCastsAndSquareRoots) {
    struct Case {
        const char *what;
        Homes s;
        TacIns in;
        u64 want;  // value 0's bits afterwards
        std::vector<std::string> code;
    } cases[] = {
        {"f32 add whose destination holds b: computed in xmm0, moved home", {"f32 f32 f32 i64", {6, 7, 6, kNone}, {0, f32_bits(1.5f), f32_bits(2.25f), 0}},
         tac_ins(TAC_ADD, 0, tac_reg(1), tac_reg(2), 0), f32_bits(3.75f), {"movapd xmm0, xmm7; addss xmm0, xmm6; movapd xmm6, xmm0"}},
        {"f64 sub in the destination's register", {"f64 f64 f64 i64", {8, 9, 10, kNone}, {0, f64_bits(10.5), f64_bits(0.25), 0}},
         tac_ins(TAC_SUB, 0, tac_reg(1), tac_reg(2), 0), f64_bits(10.25), {"movapd xmm8, xmm9; subsd xmm8, xmm10"}},
        {"f64 mul of a value by itself in place", {"f64 f64 i64 i64", {6, 6, kNone, kNone}, {0, f64_bits(-3.0), 0, 0}},
         tac_ins(TAC_MUL, 0, tac_reg(1), tac_reg(1), 0), f64_bits(9.0), {"mulsd xmm6, xmm6"}},
        {"f64 div into a slot, b from its slot", {"f64 f64 f64 i64", {kNone, 6, kNone, kNone}, {0, f64_bits(1.0), f64_bits(3.0), 0}},
         tac_ins(TAC_DIV, 0, tac_reg(1), tac_reg(2), 0), f64_bits(1.0 / 3.0), {"divsd xmm0, xmm1", "movq rax, xmm0"}},
        {"f32 sub, a from its slot", {"f32 f32 f32 i64", {13, kNone, 12, kNone}, {0, f32_bits(0.5f), f32_bits(4.0f), 0}},
         tac_ins(TAC_SUB, 0, tac_reg(1), tac_reg(2), 0), f32_bits(-3.5f), {"movd xmm13, eax; subss xmm13, xmm12"}},
        {"f32 to f64 from xmm7 into a slot", {"f64 f32 i64 i64", {kNone, 7, kNone, kNone}, {0, f32_bits(0.1f), 0, 0}},
         tac_ins(TAC_CAST, 0, tac_reg(1), tac_none(), RT_F32 | RT_F64 << 8), f64_bits(double(0.1f)), {"cvtss2sd xmm0, xmm7; movq rax, xmm0"}},
        {"f64 to f32 between registers", {"f32 f64 i64 i64", {9, 6, kNone, kNone}, {0, f64_bits(1e300), 0, 0}},
         tac_ins(TAC_CAST, 0, tac_reg(1), tac_none(), RT_F64 | RT_F32 << 8), f32_bits(std::numeric_limits<float>::infinity()), {"cvtsd2ss xmm9, xmm6"}},
        {"f64 to i32 truncates toward zero", {"i32 f64 i64 i64", {kNone, 6, kNone, kNone}, {0, f64_bits(-3.7), 0, 0}},
         tac_ins(TAC_CAST, 0, tac_reg(1), tac_none(), RT_F64 | RT_I32 << 8), u64(-3), {"cvttsd2si rax, xmm6"}},
        {"i32 that wrapped to f64 converts from its own 32 bits", {"f64 i32 i64 i64", {6, kNone, kNone, kNone}, {0, 0x80000000ull, 0, 0}},
         tac_ins(TAC_CAST, 0, tac_reg(1), tac_none(), RT_I32 | RT_F64 << 8), f64_bits(-2147483648.0), {"movsxd rax, [rbp - 16]; xorps xmm6, xmm6; cvtsi2sd xmm6, rax"}},
        {"u8 to f32 from its own byte", {"f32 u8 i64 i64", {kNone, kNone, kNone, kNone}, {0, 0x1FF, 0, 0}},
         tac_ins(TAC_CAST, 0, tac_reg(1), tac_none(), RT_U8 | RT_F32 << 8), f32_bits(255.0f), {}},
        {"f32 square root (x 4) between registers", {"f32 f32 i64 i64", {7, 6, kNone, kNone}, {0, f32_bits(2.0f), 0, 0}},
         tac_ins(TAC_FSQRT, 0, tac_reg(1), tac_none(), 4), f32_bits(std::sqrt(2.0f)), {"sqrtss xmm7, xmm6"}},
        {"f64 square root from a slot", {"f64 f64 i64 i64", {8, kNone, kNone, kNone}, {0, f64_bits(2.0), 0, 0}},
         tac_ins(TAC_FSQRT, 0, tac_reg(1), tac_none(), 8), f64_bits(std::sqrt(2.0)), {"movq xmm8, rax; sqrtsd xmm8, xmm8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u64 out[kValues] = {};
        std::string code;
        auto emit = [&](XFnCtx *ctx) {
            if (c.in.op == TAC_CAST) x_float_cast(ctx, &c.in);
            else if (c.in.op == TAC_FSQRT) x_fsqrt(ctx, &c.in);
            else x_float_arith(ctx, &c.in);
        };
        ASSERT_TRUE(run(c.s, emit, out, &code));
        EXPECT_EQ(out[0], c.want) << std::hex << out[0] << " " << c.want;
        expect_code(code, c.code);
        // Only the destination changes.
        for (u32 v = 1; v < kValues; v++)
            if (c.s.freg[v] == kNone || c.s.freg[v] != c.s.freg[0]) {
                EXPECT_EQ(out[v], c.s.in[v]) << "value " << v;
            }
    }
}

// Every comparison over ordered, equal and NaN operands, both as a value (the register form
// of the compare) and as the condition x_fcmp gives a branch, with operands in registers or
// slots.
TEST(X64FloatRegisters, ComparisonsAndBranchConditions) {
    const u32 ops[] = {TAC_CMP_EQ, TAC_CMP_NE, TAC_CMP_LT, TAC_CMP_LE, TAC_CMP_GT, TAC_CMP_GE};
    const struct {
        double a, b;
    } pairs[] = {{1.0, 2.0}, {2.0, 1.0}, {1.0, 1.0}, {kNaN, kNaN}, {kNaN, 1.0}, {-0.0, 0.0}};
    auto host = [](u32 op, double a, double b) -> u64 {
        switch (op) {
        case TAC_CMP_EQ: return a == b;
        case TAC_CMP_NE: return a != b;
        case TAC_CMP_LT: return a < b;
        case TAC_CMP_LE: return a <= b;
        case TAC_CMP_GT: return a > b;
        default: return a >= b;
        }
    };
    const u8 homes[][kValues] = {{kNone, 6, 7, kNone}, {kNone, kNone, 15, kNone}, {kNone, 8, kNone, kNone}};
    for (bool f32 : {false, true}) {
        for (const auto &home : homes) {
            for (u32 op : ops) {
                for (const auto &p : pairs) {
                    SCOPED_TRACE(std::string(f32 ? "f32 " : "f64 ") + "op " + std::to_string(op) + " " + std::to_string(p.a) +
                                 " " + std::to_string(p.b) + " homes " + std::to_string(home[1]) + "," + std::to_string(home[2]));
                    Homes s{f32 ? "i64 f32 f32 i64" : "i64 f64 f64 i64", {home[0], home[1], home[2], home[3]},
                            {0, f32 ? f32_bits(float(p.a)) : f64_bits(p.a), f32 ? f32_bits(float(p.b)) : f64_bits(p.b), 0}};
                    TacIns in = tac_ins(op, 0, tac_reg(1), tac_reg(2), 0);
                    u64 out[kValues] = {};
                    ASSERT_TRUE(run(s, [&](XFnCtx *ctx) { x_float_compare(ctx, &in); }, out, nullptr));
                    EXPECT_EQ(out[0], host(op, p.a, p.b));
                    if (op == TAC_CMP_EQ || op == TAC_CMP_NE) continue;
                    // The branch condition: set al from it.
                    ASSERT_TRUE(run(s,
                                    [&](XFnCtx *ctx) {
                                        u8 cc = x_fcmp(ctx, op, in.a, in.b);
                                        emit_setcc(ctx->code, cc);
                                        emit_movzx_rax_al(ctx->code);
                                        st(ctx, 0, RAX);
                                    },
                                    out, nullptr));
                    EXPECT_EQ(out[0], host(op, p.a, p.b));
                }
            }
        }
    }
    // lt compares b with a and takes "above".
    Homes s{"i64 f64 f64 i64", {kNone, 6, 7, kNone}, {0, f64_bits(1.0), f64_bits(2.0), 0}};
    TacIns lt = tac_ins(TAC_CMP_LT, 0, tac_reg(1), tac_reg(2), 0);
    u64 out[kValues] = {};
    std::string code;
    ASSERT_TRUE(run(s, [&](XFnCtx *ctx) { x_float_compare(ctx, &lt); }, out, &code));
    EXPECT_EQ(out[0], 1u);
    expect_code(code, {"ucomisd xmm7, xmm6; seta al"});
}

}  // namespace

#endif
