// The vector operations: against the processor's own instructions (through gcc-compiled
// intrinsics) for every operation and lane kind that has one, on edge lanes and random vectors;
// the rest by their edge cases; and the AES-128 example of FIPS-197 end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tac/tac.h"
#include "tac/vec.h"
#if VESK_VEC_REFERENCE
#include "vec_reference.h"
#endif

namespace {

// Checks tac_vec_exec and tac_vec_get_exec, which compute vector and scalar results, against three
// kinds of expected value: the processor's answer, results written out by hand, and a published
// AES example. Inputs are built by lanes, from_hex or samples, run through exec or the function
// itself, and vectors are compared as hex strings so that a failure prints both sides. The two
// processor tests skip themselves when cpu_has_reference says no, while the others run on every
// build.
struct V {
    u8 b[16];
};

// Byte 0 comes first, so the text follows memory order and not the value of a lane: on a
// little-endian machine an i32 lane of 1 reads 01000000.
std::string hex(const u8 *v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u32 i = 0; i < 16; i++) {
        out += digits[v[i] >> 4];
        out += digits[v[i] & 15];
    }
    return out;
}

// The inverse of hex. It always reads 32 characters, so h must have at least that many, and
// std::stoul throws on a pair that does not start with a hex digit.
V from_hex(const char *h) {
    V v{};
    for (u32 i = 0; i < 16; i++) v.b[i] = u8(std::stoul(std::string(h + 2 * i, 2), nullptr, 16));
    return v;
}

// A vector of lanes of size s, each given (wrapping to s bytes).
V lanes(u32 s, std::initializer_list<i64> values) {
    // Lanes that are not given stay zero, which the expected values below rely on. There must be
    // no more than 16 / s values, or the copy runs past the vector.
    V v{};
    u32 i = 0;
    for (i64 x : values) {
        u64 u = u64(x);
        // Copies the low s bytes of u, which are the first ones in memory on a little-endian
        // machine. With s = 1, the value 300 (0x12c) is stored as 0x2c, or 44.
        std::memcpy(v.b + s * i++, &u, s);
    }
    return v;
}

// start is taken by value, used as the output buffer and returned, so the caller's vector does not
// change. It matters for VOP_SET, which keeps the lanes it does not write; the default starts from
// zeros.
V exec(u32 op, u32 lane, const V &a, const V &b = V{}, u64 x = 0, u64 y = 0, V start = V{}) {
    tac_vec_exec(op, lane, start.b, a.b, b.b, x, y);
    return start;
}

// Has to be asked before any call into the reference, because an instruction the processor lacks
// would end the whole test program. A build without the reference answers false, so the tests skip
// there.
bool cpu_has_reference() {
#if VESK_VEC_REFERENCE
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

const u32 kLanes[] = {RT_I8, RT_I16, RT_I32, RT_I64, RT_U8, RT_U16, RT_U32, RT_U64};

// Vectors whose lanes sit at the edges for lanes of size s, and random ones.
std::vector<V> samples(u32 s, std::mt19937_64 &rng) {
    std::vector<V> out;
    const i64 bits = 8 * s;
    // The largest signed value of the lane, 127 for s = 1, which makes -top - 1 the smallest,
    // -128. Eight-byte lanes take INT64_MAX directly because 1 << 63 does not fit the signed
    // arithmetic.
    const i64 top = s == 8 ? INT64_MAX : (i64(1) << (bits - 1)) - 1;
    // Values too wide for the lane wrap when copied, so in 1-byte lanes 300 and -300 become 44 and
    // -44; in wider lanes they lie outside the byte range, which exercises narrowing.
    const i64 edges[] = {0, 1, -1, top, -top - 1, top - 1, 2, -2, 0x55, 300, -300, 100};
    const u32 n = 16 / s;
    // There are 12 edges and 12 rotations, so every lane position sees every edge once.
    for (u32 rot = 0; rot < 12; rot++) {
        V v{};
        for (u32 i = 0; i < n; i++) {
            u64 u = u64(edges[(i + rot) % 12]);
            std::memcpy(v.b + s * i, &u, s);
        }
        out.push_back(v);
    }
    // With the 12 vectors above this makes 36 in all.
    for (int k = 0; k < 24; k++) {
        V v;
        for (u8 &c : v.b) c = u8(rng());
        out.push_back(v);
    }
    return out;
}

TEST(TacVec, MatchesTheProcessor) {
    if (!cpu_has_reference()) GTEST_SKIP() << "no intrinsic reference: this build or processor lacks SSE4.1, AES-NI or PCLMULQDQ";
#if VESK_VEC_REFERENCE
    // A fixed seed gives the same vectors on every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    u32 pairs = 0;
    for (u32 op = 0; op < kTacVecOpCount; op++) {
        for (u32 lane : kLanes) {
            u32 s = vesk_type_size(lane);
            std::vector<V> vs = samples(s, rng);
            // Mostly shift counts on both sides of the lane widths 8, 16, 32 and 64. 1 << 32 would
            // pass for 0 if a count were cut to 32 bits, and the last two are negative when read
            // as signed.
            std::vector<u64> xs = {0, 1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, u64(1) << 32, u64(1) << 63, ~u64(0)};
            // The round constant is one byte, so all 256 values are tried in place of the shift
            // counts.
            if (op == VOP_AES_KEYGEN) {
                xs.clear();
                for (u64 r = 0; r < 256; r++) xs.push_back(r);
            }
            // Here x is lane data and not a count, so random bit patterns are added.
            if (op == VOP_SPLAT || op == VOP_SET)
                for (int k = 0; k < 8; k++) xs.push_back(rng());
            bool compared = false;
            for (size_t i = 0; i < vs.size(); i++) {
                // 7 and 36 have no common factor, so b runs through all the samples as a does. i =
                // 0 pairs with 3 and i = 5 with 2, and no i pairs with itself.
                const V &a = vs[i], &b = vs[(i * 7 + 3) % vs.size()];
                for (u64 x : xs) {
                    // Only set reads y as a lane index, and it is tried on each valid lane;
                    // indices out of range are left to EdgeCases.
                    for (u64 y = 0; y < (op == VOP_SET ? 16u / s : 1u); y++) {
                        V want = b, got = b;  // set keeps the old vector; everything else overwrites it
                        // A 0 means there is no instruction for this lane kind. Such a combination
                        // does not set compared, so it is not counted in pairs.
                        if (!vec_reference(op, lane, want.b, a.b, b.b, x, y)) continue;
                        tac_vec_exec(op, lane, got.b, a.b, b.b, x, y);
                        ASSERT_EQ(hex(got.b), hex(want.b)) << tac_vec_op_name(op) << "." << tac_vec_type_name(lane)
                                                           << " a=" << hex(a.b) << " b=" << hex(b.b) << " x=" << x << " y=" << y;
                        compared = true;
                    }
                    // The other operations ignore x, so one pass per pair of vectors is enough.
                    if (op != VOP_SHL && op != VOP_SHR && op != VOP_SPLAT && op != VOP_SET && op != VOP_AES_KEYGEN) break;
                }
            }
            // Adds one per operation and lane kind that was compared at least once. The exact
            // total expected below makes the test fail if the reference starts to turn a
            // combination away, which the continue above would otherwise hide.
            pairs += compared;
        }
    }
    // Every operation and lane kind that SSE4.1, AES-NI or PCLMULQDQ covers: all 8 lane kinds of
    // copy, splat, add, sub, and, or, xor, not, neg, eq, set, madd, zip_lo, zip_hi, the six AES
    // operations and both carry-less multiplies; 16- and 32-bit mul; shl but for 8-bit lanes;
    // shr of u16, u32, u64, i16, i32; signed lt and gt but for 64 bits; widen_lo, widen_hi, min,
    // max but for 64 bits; narrow of i16 and i32; narrow_us of 16- and 32-bit lanes; avg,
    // add_sat and sub_sat of 8- and 16-bit lanes; mul_hi of i16 and u16.
    EXPECT_EQ(pairs, 241u);
#endif
}

TEST(TacVec, ScalarResultsMatchTheProcessor) {
    if (!cpu_has_reference()) GTEST_SKIP() << "no intrinsic reference: this build or processor lacks SSE4.1, AES-NI or PCLMULQDQ";
#if VESK_VEC_REFERENCE
    std::mt19937_64 rng(7);
    u32 compared = 0;
    // These operations yield a scalar, so they go through the second pair of functions.
    for (u32 op : {VOP_GET, VOP_ANY, VOP_ALL, VOP_MIN_LANES}) {
        for (u32 lane : kLanes) {
            u32 s = vesk_type_size(lane);
            for (const V &v : samples(s, rng)) {
                // x is the lane index for VOP_GET and stays within the vector, because the
                // reference refuses an index outside it.
                for (i64 x = 0; x < 16 / i64(s); x++) {
                    i64 want;
                    // Without an instruction for this lane kind want is not set, so the loop must
                    // leave before comparing. That happens for VOP_MIN_LANES on every kind but
                    // u16.
                    if (!vec_get_reference(op, lane, v.b, x, &want)) break;
                    ASSERT_EQ(tac_vec_get_exec(op, lane, v.b, x), want) << tac_vec_op_name(op) << "." << tac_vec_type_name(lane)
                                                                       << " " << hex(v.b) << " x=" << x;
                    compared++;
                    // The other three do not depend on x, so one comparison per vector is enough.
                    if (op != VOP_GET) break;
                }
            }
        }
    }
    // Keeps the test from passing with next to nothing compared. VOP_GET alone gives 36 vectors
    // times 60 lanes over the eight kinds, 2160 comparisons.
    EXPECT_GT(compared, 1000u);
#endif
}

// What has no single instruction to compare with, and the named edge cases.
TEST(TacVec, EdgeCases) {
    // Each entry runs its operation while the array is built. Some of the numbers: 300 * 300 is
    // 90000, which leaves 24464 in 16 bits; avg of 2 and 3 rounds up to 3; clmul of 3 and 3 is 3 ^
    // 6 = 5, as no carry is passed on; mul_hi on i32 shifts the product by 16 and not by 32, so
    // 2^20 * 2^4 gives 2^8.
    struct Case {
        const char *name;
        // For the narrow cases the lanes of a fill the low half of the result and those of b the
        // high half, so in the byte results b's first lane is expected at index 8.
        V got, want;
    } cases[] = {
        {"shl i32 by 32", exec(VOP_SHL, RT_I32, lanes(4, {1, 2, 3, 4}), {}, 32), V{}},
        {"shr i32 -8 by 40", exec(VOP_SHR, RT_I32, lanes(4, {-8, -8, -8, -8}), {}, 40), lanes(4, {-1, -1, -1, -1})},
        {"shr u32 by 40", exec(VOP_SHR, RT_U32, lanes(4, {-8, 5, 6, 7}), {}, 40), V{}},
        {"shr i64 by 1 and by 64", exec(VOP_SHR, RT_I64, lanes(8, {-8, 8}), {}, 1), lanes(8, {-4, 4})},
        {"shr i64 by huge", exec(VOP_SHR, RT_I64, lanes(8, {-8, 8}), {}, u64(-1)), lanes(8, {-1, 0})},
        {"shl i8 by 7 and 8", exec(VOP_SHL, RT_I8, lanes(1, {1, 3}), {}, 7), lanes(1, {0x80, 0x80})},
        {"narrow i16 300 -300", exec(VOP_NARROW, RT_I16, lanes(2, {300, -300}), lanes(2, {5})), lanes(1, {127, -128, 0, 0, 0, 0, 0, 0, 5})},
        {"narrow u16 300", exec(VOP_NARROW, RT_U16, lanes(2, {300, 255, -1}), lanes(2, {7})), lanes(1, {255, 255, 255, 0, 0, 0, 0, 0, 7})},
        {"narrow u32", exec(VOP_NARROW, RT_U32, lanes(4, {70000, 3}), lanes(4, {-1})), lanes(2, {65535, 3, 0, 0, 65535})},
        {"narrow u64", exec(VOP_NARROW, RT_U64, lanes(8, {u64(1) << 40, 9}), lanes(8, {1})), lanes(4, {0xFFFFFFFF, 9, 1, 0})},
        {"narrow_us i16 -5 300 100", exec(VOP_NARROW_US, RT_I16, lanes(2, {-5, 300, 100})), lanes(1, {0, 255, 100})},
        {"narrow_us u16 reads signed", exec(VOP_NARROW_US, RT_U16, lanes(2, {-5, 300})), lanes(1, {0, 255})},
        {"narrow of 1-byte lanes gives nothing", exec(VOP_NARROW, RT_I8, lanes(1, {1, 2, 3})), V{}},
        {"set at lane count keeps", exec(VOP_SET, RT_I32, {}, {}, 9, 4, lanes(4, {1, 2, 3, 4})), lanes(4, {1, 2, 3, 4})},
        {"set at -1 keeps", exec(VOP_SET, RT_I32, {}, {}, 9, u64(-1), lanes(4, {1, 2, 3, 4})), lanes(4, {1, 2, 3, 4})},
        {"set lane 3", exec(VOP_SET, RT_I32, {}, {}, 9, 3, lanes(4, {1, 2, 3, 4})), lanes(4, {1, 2, 3, 9})},
        {"add_sat u8 200+100", exec(VOP_ADD_SAT, RT_U8, lanes(1, {200}), lanes(1, {100})), lanes(1, {255})},
        {"add_sat i8 100+100", exec(VOP_ADD_SAT, RT_I8, lanes(1, {100}), lanes(1, {100})), lanes(1, {127})},
        {"sub_sat u8 5-10", exec(VOP_SUB_SAT, RT_U8, lanes(1, {5}), lanes(1, {10})), V{}},
        {"add_sat u64 unguarded", exec(VOP_ADD_SAT, RT_U64, lanes(8, {-1, 1}), lanes(8, {1, 1})), lanes(8, {-1, 2})},
        {"sub_sat i32 unguarded", exec(VOP_SUB_SAT, RT_I32, lanes(4, {INT32_MIN}), lanes(4, {1})), lanes(4, {INT32_MIN})},
        {"min i8 -1 1", exec(VOP_MIN, RT_I8, lanes(1, {-1}), lanes(1, {1})), lanes(1, {-1, 0})},
        {"min u8 0xff 1", exec(VOP_MIN, RT_U8, lanes(1, {0xff}), lanes(1, {1})), lanes(1, {1, 0})},
        {"min i64", exec(VOP_MIN, RT_I64, lanes(8, {-5, 7}), lanes(8, {3, -9})), lanes(8, {-5, -9})},
        {"max u64", exec(VOP_MAX, RT_U64, lanes(8, {-5, 7}), lanes(8, {3, 9})), lanes(8, {-5, 9})},
        {"mul u16 300*300", exec(VOP_MUL, RT_U16, lanes(2, {300}), lanes(2, {300})), lanes(2, {24464})},
        {"mul i8", exec(VOP_MUL, RT_I8, lanes(1, {-3, 16}), lanes(1, {5, 16})), lanes(1, {-15, 0})},
        {"mul u64", exec(VOP_MUL, RT_U64, lanes(8, {i64(u64(1) << 32), 3}), lanes(8, {i64(u64(1) << 33), 5})), lanes(8, {0, 15})},
        {"lt u32", exec(VOP_LT, RT_U32, lanes(4, {-1, 1}), lanes(4, {1, -1})), lanes(4, {0, -1})},
        {"gt i64", exec(VOP_GT, RT_I64, lanes(8, {-1, 5}), lanes(8, {1, 4})), lanes(8, {0, -1})},
        {"widen i64 gives zeros", exec(VOP_WIDEN_LO, RT_I64, lanes(8, {-1, -1})), V{}},
        {"even u32", exec(VOP_EVEN, RT_U32, lanes(4, {1, 2, 3, 4}), lanes(4, {5, 6, 7, 8})), lanes(4, {1, 3, 5, 7})},
        {"odd u16", exec(VOP_ODD, RT_U16, lanes(2, {0, 1, 2, 3, 4, 5, 6, 7}), lanes(2, {8, 9, 10, 11, 12, 13, 14, 15})),
         lanes(2, {1, 3, 5, 7, 9, 11, 13, 15})},
        {"clmul_lo 3*3", exec(VOP_CLMUL_LO, RT_U64, lanes(8, {3}), lanes(8, {3})), lanes(8, {5})},
        {"clmul_hi top bits", exec(VOP_CLMUL_HI, RT_U64, lanes(8, {0, INT64_MIN}), lanes(8, {0, INT64_MIN})),
         lanes(8, {0, i64(u64(1) << 62)})},
        {"mul_hi i32 unguarded", exec(VOP_MUL_HI, RT_I32, lanes(4, {1 << 20}), lanes(4, {1 << 4})), lanes(4, {1 << 8})},
        {"avg u64", exec(VOP_AVG, RT_U64, lanes(8, {-1, 2}), lanes(8, {-1, 3})), lanes(8, {-1, 3})},
        {"op 44 copies a", exec(44, RT_I32, lanes(4, {1, 2}), lanes(4, {3})), lanes(4, {1, 2})},
        {"get returns a", exec(VOP_GET, RT_I32, lanes(4, {1, 2})), lanes(4, {1, 2})},
        {"lane kind f32 counts as 4 unsigned bytes", exec(VOP_SHR, RT_F32, lanes(4, {-8}), {}, 1), lanes(4, {0x7FFFFFFC})},
        {"lane kind string counts as 1 byte", exec(VOP_ADD, RT_STRING, lanes(1, {255, 1}), lanes(1, {1, 1})), lanes(1, {0, 2})},
    };
    // EXPECT and not ASSERT, so one wrong case does not hide the later ones; the name tells which
    // entry failed.
    for (const Case &c : cases) EXPECT_EQ(hex(c.got.b), hex(c.want.b)) << c.name;
}

TEST(TacVec, ScalarEdgeCases) {
    // The other 14 bytes are zero. That is why the minimum over u8 lanes is 0, while over i8 lanes
    // 0xff counts as -1 and wins.
    V bytes = lanes(1, {0xff, 1});
    struct Case {
        const char *name;
        // Results are compared as i64, so a u64 lane with its top bit set shows as a negative
        // number: the maximum of 5 and all ones is expected as -1 for u64, but as 5 for i64.
        i64 got, want;
    } cases[] = {
        {"get i8 0xff", tac_vec_get_exec(VOP_GET, RT_I8, bytes.b, 0), -1},
        {"get u8 0xff", tac_vec_get_exec(VOP_GET, RT_U8, bytes.b, 0), 255},
        {"get out of range", tac_vec_get_exec(VOP_GET, RT_U8, bytes.b, 16), 0},
        {"get negative", tac_vec_get_exec(VOP_GET, RT_U8, bytes.b, -1), 0},
        {"any of zeros", tac_vec_get_exec(VOP_ANY, RT_U8, V{}.b, 0), 0},
        {"any", tac_vec_get_exec(VOP_ANY, RT_U64, lanes(8, {0, 1}).b, 0), 1},
        {"all with a zero lane", tac_vec_get_exec(VOP_ALL, RT_U32, lanes(4, {1, 1, 1, 0}).b, 0), 0},
        {"all", tac_vec_get_exec(VOP_ALL, RT_U64, lanes(8, {1, i64(u64(1) << 63)}).b, 0), 1},
        {"any other op reads as all", tac_vec_get_exec(VOP_ADD, RT_U32, lanes(4, {1, 1, 1, 1}).b, 0), 1},
        {"min_lanes i8", tac_vec_get_exec(VOP_MIN_LANES, RT_I8, bytes.b, 0), -1},
        {"min_lanes u8", tac_vec_get_exec(VOP_MIN_LANES, RT_U8, bytes.b, 0), 0},
        {"max_lanes i32", tac_vec_get_exec(VOP_MAX_LANES, RT_I32, lanes(4, {-3, 9, 2, -9}).b, 0), 9},
        {"max_lanes u64", tac_vec_get_exec(VOP_MAX_LANES, RT_U64, lanes(8, {5, -1}).b, 0), -1},
        {"max_lanes i64", tac_vec_get_exec(VOP_MAX_LANES, RT_I64, lanes(8, {5, -1}).b, 0), 5},
        {"min_lanes u16", tac_vec_get_exec(VOP_MIN_LANES, RT_U16, lanes(2, {9, 8, 7, 6, 5, 4, 3, 4}).b, 0), 3},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// FIPS-197 appendix C.1: the key expanded with aes_keygen, ten rounds, and back with the
// equivalent inverse cipher on aes_imc round keys.
TEST(TacVec, Aes128ExampleOfFips197) {
    V key = from_hex("000102030405060708090a0b0c0d0e0f"), plain = from_hex("00112233445566778899aabbccddeeff");
    // One constant per round key; each is the one before doubled in the AES field, so 0x80 is
    // followed by 0x1b and not by 0x100.
    const u8 rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
    V round[11];
    round[0] = key;
    for (u32 i = 1; i <= 10; i++) {
        V assist = exec(VOP_AES_KEYGEN, RT_U8, round[i - 1], {}, rcon[i - 1]);
        u32 w[4], t;
        std::memcpy(w, round[i - 1].b, 16);
        // The top word of the keygen result is the last word of the previous round key, rotated,
        // put through the S-box and combined with the round constant. That is the word the key
        // schedule needs; the other three are not used.
        std::memcpy(&t, assist.b + 12, 4);
        // The order matters: each word is combined with the new value of the word before it, so
        // these four lines cannot be swapped.
        w[0] ^= t;
        w[1] ^= w[0];
        w[2] ^= w[1];
        w[3] ^= w[2];
        std::memcpy(round[i].b, w, 16);
    }
    // Checking the last round key first tells a fault in the key schedule from one in the rounds.
    EXPECT_EQ(hex(round[10].b), "13111d7fe3944a17f307a78b4d2b30c5");
    // The cipher starts by adding the unchanged key; the round instructions add their own round
    // key at the end.
    V state = exec(VOP_XOR, RT_U8, plain, round[0]);
    for (u32 i = 1; i <= 9; i++) state = exec(VOP_AES_ENC, RT_U8, state, round[i]);
    // The last round leaves out the column mixing, so it needs its own operation.
    state = exec(VOP_AES_ENC_LAST, RT_U8, state, round[10]);
    EXPECT_EQ(hex(state.b), "69c4e0d86a7b0430d8cdb78070b4c55a");

    // Decryption takes the round keys in reverse, starting with the one added last.
    state = exec(VOP_XOR, RT_U8, state, round[10]);
    // The decryption round mixes columns before it adds the key, so keys 9 to 1 must go through
    // aes_imc first. Keys 10 and 0 are used as they are, since no column mixing goes with them.
    for (u32 i = 9; i >= 1; i--) state = exec(VOP_AES_DEC, RT_U8, state, exec(VOP_AES_IMC, RT_U8, round[i]));
    state = exec(VOP_AES_DEC_LAST, RT_U8, state, round[0]);
    EXPECT_EQ(hex(state.b), hex(plain.b));
}

}  // namespace
