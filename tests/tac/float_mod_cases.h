// What the float remainder tests divide: every pair of zeros and infinities of both signs,
// NaN, the smallest and largest subnormals, the smallest normal, the largest finite, 1, 0.5,
// 3, 5.5, 2 and 1e300 (or 1e30), each with both signs; and pairs of random bit patterns. The
// function under test is rem(x, y) = x mod y.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "tac_build.h"

template <typename F>
std::vector<F> float_mod_cases(F large) {
    using L = std::numeric_limits<F>;
    const F magnitudes[] = {F(0), L::infinity(), L::denorm_min(), F(L::min() - L::denorm_min()), L::min(), L::max(),
                            F(1), F(0.5), F(3), F(5.5), F(2), large};
    std::vector<F> out;
    for (F v : magnitudes) {
        out.push_back(v);
        out.push_back(-v);
    }
    out.push_back(L::quiet_NaN());
    return out;
}

inline std::vector<double> float_mod_cases_f64() { return float_mod_cases<double>(1e300); }
inline std::vector<float> float_mod_cases_f32() { return float_mod_cases<float>(1e30f); }

// Every pair of the values, then count pairs of random bit patterns.
template <typename F>
std::vector<std::pair<F, F>> float_mod_pairs(const std::vector<F> &values, u64 seed, u32 count) {
    std::vector<std::pair<F, F>> pairs;
    for (F x : values)
        for (F y : values) pairs.push_back({x, y});
    std::mt19937_64 rng(seed);
    for (u32 i = 0; i < count; i++) {
        u64 a = rng(), c = rng();
        F x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &c, sizeof y);
        pairs.push_back({x, y});
    }
    return pairs;
}

// Appends rem(x, y) of the float kind, one mod and its return; the function's index.
inline u32 add_rem_fn(TacModule *m, u32 kind) {
    TacFnBuilder b = tac_build_fn(m, "rem", 2, kind);
    tac_fn_set_reg_type(b.f(), 0, kind);
    tac_fn_set_reg_type(b.f(), 1, kind);
    u32 d = b.reg(kind);
    b.emit(TAC_MOD, d, tac_reg(0), tac_reg(1));
    b.ret(d);
    return b.fn;
}
