// Division by constants: the magic numbers of the table, the refused divisors, and the back
// ends' multiply-shift sequences against the hardware's / and % over many divisors and dividends.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tac/div_magic.h"

namespace {

struct Magic {
    u64 m;
    i32 s;
    u8 a;
    bool operator==(const Magic &o) const { return m == o.m && s == o.s && a == o.a; }
};

std::ostream &operator<<(std::ostream &os, const Magic &g) {
    return os << std::hex << "0x" << g.m << std::dec << " s=" << g.s << " a=" << int(g.a);
}

// The expectation does not stop the test, so a refused divisor is reported here with its value and
// g is still returned to the caller.
Magic magic(u64 d, bool is_unsigned) {
    Magic g{0, 0, 0};
    EXPECT_TRUE(tac_div_magic(d, is_unsigned, &g.m, &g.s, &g.a)) << d;
    return g;
}

// The sequences the back ends emit, as C with 128-bit products.
u64 udiv(u64 n, const Magic &g) {
    // The cast widens n before the multiplication. Without it the product would wrap at 64 bits
    // and the high half would be lost.
    u64 h = u64((unsigned __int128)n * g.m >> 64);
    // With a set, the multiplier is 2^64 + m, one bit too wide for m, and n + h could overflow.
    // Since h <= n, ((n - h) >> 1) + h gives half that sum without a carry. For 14 / 7, h is 2, t
    // is 6 + 2 = 8, and 8 >> 2 is 2.
    u64 t = g.a ? ((n - h) >> 1) + h : h;
    return t >> g.s;
}

i64 sdiv(i64 n, const Magic &g) {
    i64 h = i64((__int128)n * i64(g.m) >> 64);
    // With a set, m reads as a negative i64, 2^64 too small, so adding n restores the product. The
    // sum is formed in u64, where wrapping is defined.
    if (g.a) h = i64(u64(h) + u64(n));
    i64 t = h >> g.s;
    // The shift rounds down while C truncates towards zero, so a negative result needs one more.
    // For -7 / 3, h is 2 - 7 = -5, shifted to -3, then corrected to -2.
    return t < 0 ? t + 1 : t;
}

TEST(TacDivMagic, Table) {
    struct Row {
        u64 d;
        bool is_unsigned;
        Magic want;
    } rows[] = {
        {3, true, {0xAAAAAAAAAAAAAAABull, 1, 0}},
        {3, false, {0xAAAAAAAAAAAAAAABull, 1, 1}},
        {5, true, {0xCCCCCCCCCCCCCCCDull, 2, 0}},
        {5, false, {0x6666666666666667ull, 1, 0}},
        {7, true, {0x2492492492492493ull, 2, 1}},
        {7, false, {0x4924924924924925ull, 1, 0}},
        {9, true, {0xE38E38E38E38E38Full, 3, 0}},
        {~u64(0), true, {0x8000000000000001ull, 63, 0}},
        {(u64(1) << 63) - 1, true, {3, 62, 1}},
        {(u64(1) << 63) - 1, false, {0x4000000000000001ull, 61, 0}},
    };
    for (const Row &r : rows) EXPECT_EQ(magic(r.d, r.is_unsigned), r.want) << r.d << (r.is_unsigned ? " unsigned" : " signed");
}

TEST(TacDivMagic, RefusedDivisorsWriteNothing) {
    struct Row {
        u64 d;
        bool is_unsigned;
    } rows[] = {{0, true}, {1, true}, {2, true}, {4, true}, {8, true}, {u64(1) << 63, true},
                {0, false}, {1, false}, {2, false}, {4, false}, {u64(1) << 63, false},
                {(u64(1) << 63) + 1, false}, {~u64(0), false}, {u64(-3), false}};
    for (const Row &r : rows) {
        Magic g{11, 22, 33};
        EXPECT_FALSE(tac_div_magic(r.d, r.is_unsigned, &g.m, &g.s, &g.a)) << r.d;
        EXPECT_EQ(g, (Magic{11, 22, 33}));
    }
    Magic g;
    // These bits are refused above as a signed divisor, being negative there, but are an ordinary
    // unsigned one.
    EXPECT_TRUE(tac_div_magic((u64(1) << 63) + 1, true, &g.m, &g.s, &g.a));
}

TEST(TacDivMagic, SequencesMatchTheHardware) {
    std::mt19937_64 rng(2718);
    std::vector<u64> divisors;
    for (u64 d = 3; d <= 1000; d++) divisors.push_back(d);
    for (u32 k = 2; k < 64; k++) {
        divisors.push_back((u64(1) << k) + 1);
        divisors.push_back((u64(1) << k) - 1);
    }
    divisors.push_back((u64(1) << 63) + 1);
    divisors.push_back(~u64(0));
    for (int i = 0; i < 300; i++) divisors.push_back(rng() >> (rng() % 62));
    std::vector<u64> dividends = {0, 1, u64(-1), u64(INT64_MIN), u64(INT64_MAX), ~u64(0), u64(INT64_MIN) + 1};
    for (int i = 0; i < 40; i++) dividends.push_back(rng() >> (rng() % 64));
    u64 checked = 0;
    for (u64 d : divisors) {
        Magic g{};
        if (tac_div_magic(d, true, &g.m, &g.s, &g.a)) {
            for (u64 n : dividends) {
                u64 q = udiv(n, g);
                ASSERT_EQ(q, n / d) << n << " / " << d;
                ASSERT_EQ(n - q * d, n % d) << n << " % " << d;
                checked++;
            }
        }
        if (tac_div_magic(d, false, &g.m, &g.s, &g.a)) {
            for (u64 bits : dividends) {
                i64 n = i64(bits), q = sdiv(n, g);
                ASSERT_EQ(q, n / i64(d)) << n << " / " << d;
                // The product is taken in u64 so that a wrong quotient shows up as a failed
                // comparison and not as signed overflow.
                ASSERT_EQ(i64(u64(n) - u64(q) * d), n % i64(d)) << n << " % " << d;
                checked++;
            }
        }
    }
    // Refused divisors are skipped silently above, so a function refusing everything would
    // otherwise pass.
    EXPECT_GT(checked, 50000u);
}

}  // namespace
