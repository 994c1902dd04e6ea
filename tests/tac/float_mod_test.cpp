// The float remainder expansion against the C library's fmod and fmodf, bit for bit (a NaN
// only as a NaN: the expansion makes 0/0 where C passes the input's payload on). The expanded
// TAC is run by a small evaluator of exactly the opcodes the expansion emits, with f32
// arithmetic rounded per operation as the virtual machine does; the same programs run in the
// virtual machine itself in passes_vm_test.cpp.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "float_mod_cases.h"
#include "tac/program_passes.h"
#include "tac_build.h"

namespace {

bool is_float(u32 kind) { return kind == RT_F32 || kind == RT_F64; }

double as_f64(u64 v) {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
float as_f32(u64 v) {
    u32 w = u32(v);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
u64 bits(double d) {
    u64 v;
    std::memcpy(&v, &d, 8);
    return v;
}
u64 bits(float f) {
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Runs a function built of the expansion's opcodes; the bits of its result.
u64 run(const TacFn &f, u64 x, u64 y) {
    std::vector<u64> regs(f.regs, 0), locals(f.locals, 0);
    regs[0] = x;
    regs[1] = y;
    u32 b = 0, k = 0;
    for (u64 steps = 0; steps < 100000000; steps++) {
        const TacIns &in = f.blocks[b].ins[k++];
        auto reg = [&](const TacOperand &o) { return regs[o.value]; };
        u32 ka = in.a.kind == TAC_REG ? tac_fn_reg_type(&f, u32(in.a.value)) : RT_I64;
        u32 kb = in.b.kind == TAC_REG ? tac_fn_reg_type(&f, u32(in.b.value)) : RT_I64;
        u32 kind = is_float(ka) ? ka : kb;
        switch (in.op) {
        case TAC_CONST_INT: regs[in.d] = u64(in.a.value); break;
        case TAC_LOAD: regs[in.d] = locals[in.a.value]; break;
        case TAC_STORE: locals[in.a.value] = reg(in.b); break;
        case TAC_JUMP: b = u32(in.a.value), k = 0; break;
        case TAC_BRANCH:
            b = reg(in.a) ? u32(in.b.value) : in.x;
            k = 0;
            break;
        case TAC_RET: return reg(in.a);
        case TAC_ADD:
        case TAC_SUB:
        case TAC_MUL:
        case TAC_DIV: {
            EXPECT_TRUE(is_float(kind)) << tac_opcode_name(in.op);
            if (kind == RT_F32) {
                float p = as_f32(reg(in.a)), q = as_f32(reg(in.b));
                float r = in.op == TAC_ADD ? p + q : in.op == TAC_SUB ? p - q : in.op == TAC_MUL ? p * q : p / q;
                regs[in.d] = bits(r);
            } else {
                double p = as_f64(reg(in.a)), q = as_f64(reg(in.b));
                double r = in.op == TAC_ADD ? p + q : in.op == TAC_SUB ? p - q : in.op == TAC_MUL ? p * q : p / q;
                regs[in.d] = bits(r);
            }
            break;
        }
        case TAC_CMP_LT:
        case TAC_CMP_LE:
        case TAC_CMP_GT:
        case TAC_CMP_GE: {
            EXPECT_TRUE(is_float(kind));
            double p = kind == RT_F32 ? as_f32(reg(in.a)) : as_f64(reg(in.a));
            double q = kind == RT_F32 ? as_f32(reg(in.b)) : as_f64(reg(in.b));
            bool r = in.op == TAC_CMP_LT ? p < q : in.op == TAC_CMP_LE ? p <= q : in.op == TAC_CMP_GT ? p > q : p >= q;
            regs[in.d] = r;
            break;
        }
        default: ADD_FAILURE() << "the expansion emitted " << tac_opcode_name(in.op); return 0;
        }
    }
    ADD_FAILURE() << "the expansion did not end";
    return 0;
}

struct Expanded {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    explicit Expanded(u32 kind) {
        add_rem_fn(m, kind);
        tac_expand_float_mod(m);
    }
    ~Expanded() { vesk_arena_destroy(arena); }
};

template <typename F>
void check_pairs(u32 kind, const std::vector<F> &values, u32 random_pairs) {
    Expanded e(kind);
    const TacFn &f = e.m->fns[0];
    ASSERT_GT(f.block_count, 20u);
    u32 failures = 0;
    for (auto [x, y] : float_mod_pairs(values, kind, random_pairs)) {
        F want = kind == RT_F32 ? F(std::fmod(float(x), float(y))) : F(std::fmod(double(x), double(y)));
        u64 got = run(f, bits(x), bits(y));
        bool ok = std::isnan(want) ? std::isnan(kind == RT_F32 ? double(as_f32(got)) : as_f64(got)) : got == bits(want);
        if (!ok && failures++ < 10)
            ADD_FAILURE() << std::hexfloat << x << " mod " << y << ": want " << want << ", got bits " << std::hex << got;
    }
}

TEST(FloatMod, MatchesFmodBitForBit) { check_pairs<double>(RT_F64, float_mod_cases_f64(), 300); }

TEST(FloatMod, MatchesFmodfBitForBit) { check_pairs<float>(RT_F32, float_mod_cases_f32(), 300); }

}  // namespace
