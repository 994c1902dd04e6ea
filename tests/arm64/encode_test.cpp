// The AArch64 back end's immediate encoders against independent readers: every logical
// immediate the architecture has (each N, immr and imms, decoded as the reference
// decoding does it) is found by a64_bitmask and read back to itself, and values outside that set
// are refused; emit_mov_imm's words, evaluated as the machine would, give every edge and a spread
// of random values back in the fewest words those instructions allow; and each branch form
// reaches exactly its range and leaves the word alone beyond it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "arm64/encode.h"
#include "arm64/homes.h"

namespace {

u64 ror(u64 v, u32 r, u32 e) {
    u64 mask = e == 64 ? ~u64(0) : (u64(1) << e) - 1;
    r %= e;
    return r ? ((v >> r) | (v << (e - r))) & mask : v & mask;
}

// The value of a logical immediate (N, immr, imms) for a 64-bit operation; false for the
// reserved encodings. After the architecture's DecodeBitMasks.
bool decode_bitmask(u32 n, u32 immr, u32 imms, u64 *out) {
    u32 combined = n << 6 | (~imms & 0x3F);
    if (!combined) return false;
    u32 len = 31 - __builtin_clz(combined);
    if (len < 1) return false;
    u32 e = 1u << len, levels = e - 1;
    u32 s = imms & levels, r = immr & levels;
    if (s == levels) return false;
    u64 welem = (u64(1) << (s + 1)) - 1;
    u64 elem = ror(welem, r, e);
    u64 v = 0;
    for (u32 i = 0; i < 64; i += e) v |= elem << i;
    *out = v;
    return true;
}

bool decode_enc(u32 enc, u64 *out) { return decode_bitmask(enc >> 22 & 1, enc >> 16 & 0x3F, enc >> 10 & 0x3F, out); }

// X register d after the words emit_mov_imm wrote: MOVZ, MOVN, MOVK, ORR of an immediate
// from XZR, and MOV from XZR.
bool evaluate(const ABuf &b, u32 d, u64 *value) {
    u64 x = 0xDEADBEEFDEADBEEF;
    for (u32 at = 0; at < b.len; at += 4) {
        u32 w = abuf_word(&b, at);
        if ((w & 31) != d) return false;
        u32 hw = w >> 21 & 3, imm = w >> 5 & 0xFFFF;
        if ((w & 0xFF800000u) == 0xD2800000u) x = u64(imm) << (16 * hw);                                  // movz
        else if ((w & 0xFF800000u) == 0x92800000u) x = ~(u64(imm) << (16 * hw));                          // movn
        else if ((w & 0xFF800000u) == 0xF2800000u) x = (x & ~(u64(0xFFFF) << (16 * hw))) | u64(imm) << (16 * hw);  // movk
        else if ((w & ~31u) == 0xAA1F03E0u) x = 0;                                                          // mov xd, xzr
        else if ((w & 0xFF8003E0u) == 0xB20003E0u) {                                                       // orr xd, xzr, #imm
            if (!decode_enc(w, &x)) return false;
        } else return false;
    }
    *value = x;
    return true;
}

// The fewest of those words any value needs: one when a single MOVZ, MOVN or ORR makes it,
// else one per 16-bit piece that differs from an all-zero or an all-one background.
u32 fewest(u64 v, const std::map<u64, u32> &logical) {
    u32 zeros = 0, ones = 0;
    for (u32 i = 0; i < 4; i++) {
        u32 c = u32(v >> (16 * i)) & 0xFFFF;
        zeros += c == 0;
        ones += c == 0xFFFF;
    }
    if (zeros >= 3 || ones >= 3 || logical.count(v)) return 1;
    return 4 - (zeros > ones ? zeros : ones);
}

std::map<u64, u32> all_logical() {
    std::map<u64, u32> out;
    for (u32 n = 0; n < 2; n++)
        for (u32 immr = 0; immr < 64; immr++)
            for (u32 imms = 0; imms < 64; imms++) {
                u64 v;
                if (decode_bitmask(n, immr, imms, &v)) out.emplace(v, n << 22 | immr << 16 | imms << 10);
            }
    return out;
}

}  // namespace

TEST(A64Encode, EveryLogicalImmediateIsFoundAndNothingElse) {
    std::map<u64, u32> logical = all_logical();
    EXPECT_EQ(logical.size(), 5334u);  // the architecture's count of distinct 64-bit patterns
    for (const auto &[v, enc] : logical) {
        u32 got = 0;
        ASSERT_TRUE(a64_bitmask(v, true, &got)) << std::hex << v;
        u64 back = 0;
        ASSERT_TRUE(decode_enc(got, &back)) << std::hex << v << " gave " << got;
        EXPECT_EQ(back, v);
        EXPECT_EQ(got, enc) << std::hex << v;  // each pattern has one encoding
        // A 32-bit operation takes the patterns whose two halves agree, with N clear.
        if (u32(v) == u32(v >> 32)) {
            ASSERT_TRUE(a64_bitmask(v & 0xFFFFFFFF, false, &got)) << std::hex << v;
            EXPECT_EQ(got >> 22 & 1, 0u);
            ASSERT_TRUE(decode_enc(got, &back));
            EXPECT_EQ(back, v);
        }
    }
    std::mt19937_64 rng(59);
    u32 dummy;
    for (u64 v : {u64(0), ~u64(0), u64(0x12345678), u64(0x8000000000000001) | 4, u64(0x00FF00FF00FF00FE)})
        EXPECT_EQ(a64_bitmask(v, true, &dummy), logical.count(v) != 0) << std::hex << v;
    EXPECT_FALSE(a64_bitmask(0xFFFFFFFF, false, &dummy));  // all ones in 32 bits
    EXPECT_FALSE(a64_bitmask(0, false, &dummy));
    for (int i = 0; i < 20000; i++) {
        u64 v = rng();
        if (i & 1) v &= rng();
        EXPECT_EQ(a64_bitmask(v, true, &dummy), logical.count(v) != 0) << std::hex << v;
    }
}

TEST(A64Encode, ConstantsTakeTheFewestWords) {
    std::map<u64, u32> logical = all_logical();
    std::vector<u64> values = {0, 1, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x100000000, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                               ~u64(0), ~u64(1), ~u64(0xFFFF), 0xFFFF0000FFFF0000, 0x5555555555555555,
                               0x00FF00FF00FF00FF, 0x12345678, 0xFFFFFFFF12345678, 0x1234000000005678,
                               0x0123456789ABCDEF, 0xFFFF1234FFFF5678, 0x0000FFFF0000ABCD, 0xFFFFFFFFFFFF8000,
                               u64(-4096), u64(-65536), 0x00000000FFFF0000};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; i++) {
        u64 v = rng();
        // Spread the draws over values with whole pieces of zeros or ones.
        for (u32 k = 0; k < 4; k++)
            if (rng() % 3 == 0) v = (v & ~(u64(0xFFFF) << (16 * k))) | ((rng() & 1) ? u64(0xFFFF) << (16 * k) : 0);
        values.push_back(v);
    }
    for (const auto &[v, enc] : logical)
        if ((v ^ (v >> 7)) % 37 == 0) values.push_back(v);
    for (u64 v : values) {
        for (u32 d : {0u, 9u, 17u}) {
            ABuf b{};
            emit_mov_imm(&b, d, v);
            u64 got = 0;
            ASSERT_TRUE(evaluate(b, d, &got)) << std::hex << v;
            EXPECT_EQ(got, v) << std::hex << v;
            EXPECT_EQ(b.len / 4, fewest(v, logical)) << std::hex << v;
            abuf_free(&b);
        }
    }
}

TEST(A64Encode, BranchesReachTheirRangeAndNoFurther) {
    struct Case {
        const char *what;
        u32 word;
        i64 reach;  // the form reaches -reach … reach - 4
    } cases[] = {
        {"b", a_b(0), i64(1) << 27},
        {"bl", a_bl(0), i64(1) << 27},
        {"b.ne", a_bcond(A_NE, 0), i64(1) << 20},
        {"cbz", a_cbz(false, false, 3, 0), i64(1) << 20},
        {"cbnz w", a_cbz(true, true, 3, 0), i64(1) << 20},
        {"tbnz", a_tbz(true, 5, 40, 0), i64(1) << 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (i64 d : {i64(4), -i64(4), c.reach - 4, -c.reach, c.reach, -c.reach - 4, i64(2)}) {
            bool fits = d % 4 == 0 && d >= -c.reach && d < c.reach;
            EXPECT_EQ(a64_branch_reaches(c.word, d), fits) << d;
            // Placed at a large offset, the patched word leads back to its target.
            ABuf b{};
            u32 at = u32(c.reach + 64);
            ASSERT_TRUE(abuf_reserve(&b, at + 4));
            b.len = at + 4;
            abuf_set_word(&b, at, c.word);
            bool patched = a64_patch_branch(&b, at, u32(i64(at) + d));
            EXPECT_EQ(patched, fits) << d;
            u32 w = abuf_word(&b, at);
            if (!fits) {
                EXPECT_EQ(w, c.word) << d;
            } else {
                i64 k;
                if (c.reach == i64(1) << 27) k = i64(i32(w << 6) >> 6);
                else if (c.reach == i64(1) << 15) k = i64(i32(w << 13) >> 18);
                else k = i64(i32(w << 8) >> 13);
                EXPECT_EQ(k * 4, d);
                EXPECT_EQ(w & ~(c.reach == i64(1) << 27 ? 0x03FFFFFFu : c.reach == i64(1) << 15 ? 0x3FFFu << 5 : 0x7FFFFu << 5),
                          c.word);
            }
            abuf_free(&b);
        }
    }
}
