#include "front/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

static std::string fmt_g(f64 x, u32 precision) {
    char buf[64];
    u64 len = vesk_fmt_g(buf, sizeof buf, x, precision);
    EXPECT_EQ(len, std::strlen(buf));
    return buf;
}

static f64 from_bits(u64 bits) {
    f64 x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

TEST(FmtG, Cases) {
    const f64 inf = std::numeric_limits<f64>::infinity();
    struct Case {
        f64 x;
        u32 precision;
        const char *want;
    } cases[] = {
        {0.1, 17, "0.10000000000000001"},
        {1e21, 17, "1e+21"},
        {123456, 17, "123456"},
        {1e6, 6, "1e+06"},
        {100, 6, "100"},
        {0.0001, 6, "0.0001"},
        {0.00001, 6, "1e-05"},
        {123.456, 6, "123.456"},
        {999999.5, 6, "1e+06"},  // the carry runs off the first digit and changes the form
        {99999.95, 6, "99999.9"},  // just below the tie as a double
        {0.000099999999, 4, "0.0001"},
        {2.5, 1, "2"},
        {3.5, 1, "4"},
        {9.5, 1, "1e+01"},
        {0.25, 1, "0.2"},
        {0.35, 1, "0.3"},
        {1.5, 0, "2"},
        {123.456, 0, "1e+02"},
        {0.1, 40, "0.10000000000000001"},
        {0.1, 0xFFFFFFFFu, "0.1"},  // -1 as i32
        {0.1, 0x80000000u, "0.1"},
        {1e100, 6, "1e+100"},
        {2.5e-7, 6, "2.5e-07"},
        {-1.25, 6, "-1.25"},
        {from_bits(1), 17, "4.9406564584124654e-324"},
        {from_bits(0x000FFFFFFFFFFFFFull), 17, "2.2250738585072009e-308"},
        {std::numeric_limits<f64>::max(), 17, "1.7976931348623157e+308"},
        {-std::numeric_limits<f64>::max(), 6, "-1.79769e+308"},
        {9007199254740993.0, 17, "9007199254740992"},
        {0.0, 6, "0"},
        {-0.0, 17, "-0"},
        {inf, 6, "inf"},
        {-inf, 17, "-inf"},
        {std::numeric_limits<f64>::quiet_NaN(), 6, "nan"},
        {-std::numeric_limits<f64>::quiet_NaN(), 6, "nan"},
        {from_bits(0xFFF0000000000001ull), 17, "nan"},  // negative signalling NaN, payload 1
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fmt_g(c.x, c.precision), c.want) << "x=" << c.x << " precision=" << c.precision;
    }
}

TEST(FmtG, SmallBufferKeepsTheWholeLength) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vesk_fmt_g(buf, 4, 123.456, 6), 7u);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], 'x');

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vesk_fmt_g(buf, 0, 123.456, 6), 7u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(vesk_fmt_g(nullptr, 0, -1e-300, 17), 7u);

    EXPECT_EQ(vesk_fmt_g(buf, 1, 5.0, 6), 1u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(vesk_fmt_g(buf, 8, 123.456, 6), 7u);  // exactly fits with its NUL
    EXPECT_STREQ(buf, "123.456");
    EXPECT_EQ(vesk_fmt_g(buf, 7, 123.456, 6), 7u);
    EXPECT_STREQ(buf, "123.45");
    EXPECT_EQ(vesk_fmt_g(buf, 3, -std::numeric_limits<f64>::infinity(), 6), 4u);
    EXPECT_STREQ(buf, "-i");
}

// Checks one value at every precision against the C library's exact %g; returns the number
// of disagreements (each one reported once).
static int agree_with_libc(f64 x) {
    int bad = 0;
    for (u32 p = 1; p <= 17; p++) {
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%.*g", int(p), x);
        vesk_fmt_g(got, sizeof got, x, p);
        if (std::strcmp(want, got) != 0) {
            if (bad == 0) ADD_FAILURE() << std::hexfloat << x << " precision " << p << ": want " << want << ", got " << got;
            bad++;
        }
    }
    return bad;
}

// Every precision from 1 to 17 on random bit patterns, values next to powers of ten,
// subnormals, integers and halves, compared with the platform's own exact conversion.
TEST(FmtG, AgreesWithTheCLibrary) {
    std::mt19937_64 rng(20261216);
    int bad = 0;
    auto check = [&](f64 x) {
        if (!std::isnan(x)) bad += agree_with_libc(x);
    };
    for (int i = 0; i < 60000 && bad < 20; i++) check(from_bits(rng()));
    for (int k = -324; k <= 308 && bad < 20; k++) {
        f64 p10 = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
        f64 below = p10, above = p10;
        check(p10);
        for (int step = 0; step < 8; step++) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, std::numeric_limits<f64>::infinity());
            check(below);
            check(above);
        }
    }
    for (int i = 0; i < 30000 && bad < 20; i++) check(from_bits(rng() & 0x800FFFFFFFFFFFFFull));
    for (int i = 0; i < 30000 && bad < 20; i++) {
        u64 n = rng() >> (rng() % 64);
        check(f64(n));
        check(f64(n >> 11) + 0.5);
    }
    EXPECT_EQ(bad, 0);
}

// Two million random doubles, each at one precision (the precisions taken in turn, so each of
// 1 to 17 meets over a hundred thousand values): bit patterns over the whole range, and
// values of everyday size whose last digits decide the rounding. Split into shards that run
// side by side.
constexpr int kRandomShards = 8;

class FmtGRandom : public testing::TestWithParam<int> {};

TEST_P(FmtGRandom, AgreesWithTheCLibrary) {
    const int kPerShard = 2000000 / kRandomShards;
    std::mt19937_64 rng(0x5EED0000u + u64(GetParam()));
    int bad = 0;
    for (int i = 0; i < kPerShard && bad < 20; i++) {
        f64 x;
        if (i % 2 == 0) {
            x = from_bits(rng());
            if (std::isnan(x)) continue;
        } else {
            x = std::ldexp(f64(rng() >> 11), -53) * std::pow(10.0, f64(i32(rng() % 61) - 30));
        }
        u32 p = 1 + u32(i + GetParam()) % 17;
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%.*g", int(p), x);
        u64 len = vesk_fmt_g(got, sizeof got, x, p);
        if (std::strcmp(want, got) != 0 || len != std::strlen(want)) {
            if (bad == 0) ADD_FAILURE() << std::hexfloat << x << " precision " << p << ": want " << want << ", got " << got;
            bad++;
        }
    }
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, FmtGRandom, testing::Range(0, kRandomShards));
