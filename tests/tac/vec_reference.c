/* The CPU's own answer for the vector operations that have an SSE, AES-NI or PCLMULQDQ
 * intrinsic, compiled with -msse4.1 -maes -mpclmul. The caller makes sure the processor has
 * them before it calls. Numbers of operations and lane kinds are those of the TAC. */
#include <smmintrin.h>
#include <wmmintrin.h>
#include <stdint.h>
#include <string.h>

#include "vec_reference.h"

/* Answers one vector operation at a time with the x86 instruction that performs it, so that a test
   can hold another implementation against the processor. vec_reference serves operations that
   yield a vector, vec_get_reference those that yield a scalar; both load 16 unaligned bytes, turn
   the lane kind into a size and a signedness, and pick the intrinsic by switch. Where no intrinsic
   fits the lane kind they return 0 and leave out as it was, so the caller has to look at the
   return value before using the result. No state is kept between calls. */
enum { I8 = 2, I16 = 3, I32 = 4, I64 = 5, U8 = 6, U16 = 7, U32 = 8, U64 = 9 };

/* Any number outside the six narrower kinds counts as 8 bytes, so lane has to be one of the enum's
   values. */
static int lane_size(unsigned lane) {
    switch (lane) {
    case I8: case U8: return 1;
    case I16: case U16: return 2;
    case I32: case U32: return 4;
    default: return 8;
    }
}

static int is_signed(unsigned lane) { return lane == I8 || lane == I16 || lane == I32 || lane == I64; }

/* The intrinsic for each lane size 1, 2, 4, 8 (null-like 0 where there is none). */
#define BY_SIZE(r, s, f8, f16, f32, f64) \
    switch (s) { case 1: r = f8; break; case 2: r = f16; break; case 4: r = f32; break; default: r = f64; break; }

/* The round constant is an immediate of the instruction and must be known at compile time, hence
   one case per value; K4, K16 and K64 spread this case over 4, 16 and 64 successive values. */
#define KEYGEN_CASE(i) case i: return _mm_aeskeygenassist_si128(a, i);
#define K4(i) KEYGEN_CASE(i) KEYGEN_CASE(i + 1) KEYGEN_CASE(i + 2) KEYGEN_CASE(i + 3)
#define K16(i) K4(i) K4(i + 4) K4(i + 8) K4(i + 12)
#define K64(i) K16(i) K16(i + 16) K16(i + 32) K16(i + 48)

static __m128i keygen(__m128i a, unsigned rcon) {
    switch (rcon & 0xff) {
        K64(0) K64(64) K64(128) K64(192)
    }
    /* No value gets here: the four K64 blocks cover 0 to 255, which is all the mask lets through. */
    return a;
}

#define LANE_CASES_16(F) F(0) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9) F(10) F(11) F(12) F(13) F(14) F(15)

/* The lane index is an immediate too, so each index has its own case. Only the low s bytes of x
   are stored; an index past the last lane returns v unchanged. */
static __m128i insert(__m128i v, int s, unsigned idx, uint64_t x) {
#define INS8(i) case i: return _mm_insert_epi8(v, (int)x, i);
#define INS16(i) case i: return _mm_insert_epi16(v, (int)x, i);
#define INS32(i) case i: return _mm_insert_epi32(v, (int)x, i);
#define INS64(i) case i: return _mm_insert_epi64(v, (long long)x, i);
    switch (s) {
    case 1: switch (idx) { LANE_CASES_16(INS8) } break;
    case 2: switch (idx) { INS16(0) INS16(1) INS16(2) INS16(3) INS16(4) INS16(5) INS16(6) INS16(7) } break;
    case 4: switch (idx) { INS32(0) INS32(1) INS32(2) INS32(3) } break;
    default: switch (idx) { INS64(0) INS64(1) } break;
    }
    return v;
}

/* Collects the lane zero-extended in raw, then sign-extends it for signed kinds. A 32-bit lane of
   all ones gives 4294967295 as U32 and -1 as I32; without the uint32_t cast in EX32 the U32 answer
   would be -1 as well. */
static int64_t extract(__m128i v, unsigned lane, unsigned idx) {
#define EX8(i) case i: raw = (uint64_t)(unsigned)_mm_extract_epi8(v, i); break;
#define EX16(i) case i: raw = (uint64_t)(unsigned)_mm_extract_epi16(v, i); break;
#define EX32(i) case i: raw = (uint64_t)(uint32_t)_mm_extract_epi32(v, i); break;
#define EX64(i) case i: raw = (uint64_t)_mm_extract_epi64(v, i); break;
    uint64_t raw = 0;
    int s = lane_size(lane);
    switch (s) {
    case 1: switch (idx) { LANE_CASES_16(EX8) } break;
    case 2: switch (idx) { EX16(0) EX16(1) EX16(2) EX16(3) EX16(4) EX16(5) EX16(6) EX16(7) } break;
    case 4: switch (idx) { EX32(0) EX32(1) EX32(2) EX32(3) } break;
    default: switch (idx) { EX64(0) EX64(1) } break;
    }
    if (!is_signed(lane)) return (int64_t)raw;
    switch (s) {
    case 1: return (int8_t)raw;
    case 2: return (int16_t)raw;
    case 4: return (int32_t)raw;
    default: return (int64_t)raw;
    }
}

int vec_reference(unsigned op, unsigned lane, uint8_t *out, const uint8_t *pa, const uint8_t *pb, uint64_t x,
                  uint64_t y) {
    __m128i a = _mm_loadu_si128((const __m128i *)pa), b = _mm_loadu_si128((const __m128i *)pb);
    /* The old contents of out are the start value for case 18, which replaces one lane and keeps
       the others. So out must hold 16 readable bytes on entry for every op. */
    __m128i r = _mm_loadu_si128((const __m128i *)out), zero = _mm_setzero_si128();
    /* The shift instructions read their count from the low 64 bits of a register, so a count such
       as 1 << 32 is not cut down: it clears the lanes, or fills them with the sign in an
       arithmetic right shift. */
    __m128i count = _mm_cvtsi64_si128((long long)x);
    int s = lane_size(lane), sg = is_signed(lane), have = 1;
    switch (op) {
    case 0: r = a; break;
    case 1: BY_SIZE(r, s, _mm_set1_epi8((char)x), _mm_set1_epi16((short)x), _mm_set1_epi32((int)x),
                    _mm_set1_epi64x((long long)x)); break;
    case 2: BY_SIZE(r, s, _mm_add_epi8(a, b), _mm_add_epi16(a, b), _mm_add_epi32(a, b), _mm_add_epi64(a, b)); break;
    case 3: BY_SIZE(r, s, _mm_sub_epi8(a, b), _mm_sub_epi16(a, b), _mm_sub_epi32(a, b), _mm_sub_epi64(a, b)); break;
    case 4:
        if (s == 2) r = _mm_mullo_epi16(a, b);
        else if (s == 4) r = _mm_mullo_epi32(a, b);
        else have = 0;
        break;
    case 5: r = _mm_and_si128(a, b); break;
    case 6: r = _mm_or_si128(a, b); break;
    case 7: r = _mm_xor_si128(a, b); break;
    /* andnot inverts its first operand, so this is ~a & all ones, which is ~a. */
    case 8: r = _mm_andnot_si128(a, _mm_set1_epi8(-1)); break;
    case 9: BY_SIZE(r, s, _mm_sub_epi8(zero, a), _mm_sub_epi16(zero, a), _mm_sub_epi32(zero, a), _mm_sub_epi64(zero, a)); break;
    /* SSE has no shift for 8-bit lanes. The a in the first slot of BY_SIZE only fills the place,
       since s == 1 has been turned away before it. */
    case 10:
        if (s == 1) have = 0;
        else BY_SIZE(r, s, a, _mm_sll_epi16(a, count), _mm_sll_epi32(a, count), _mm_sll_epi64(a, count));
        break;
    /* Signed lanes shift arithmetically and unsigned ones logically; there is no SSE arithmetic
       right shift for 64-bit lanes. */
    case 11:
        if (s == 1 || (sg && s == 8)) have = 0;
        else if (sg) BY_SIZE(r, s, a, _mm_sra_epi16(a, count), _mm_sra_epi32(a, count), a)
        else BY_SIZE(r, s, a, _mm_srl_epi16(a, count), _mm_srl_epi32(a, count), _mm_srl_epi64(a, count))
        break;
    case 12: BY_SIZE(r, s, _mm_cmpeq_epi8(a, b), _mm_cmpeq_epi16(a, b), _mm_cmpeq_epi32(a, b), _mm_cmpeq_epi64(a, b)); break;
    /* SSE4.1 compares for order only as signed and only up to 32 bits, so unsigned and 64-bit
       lanes have no answer here. */
    case 13:
    case 14:
        if (!sg || s == 8) have = 0;
        else if (op == 13) BY_SIZE(r, s, _mm_cmplt_epi8(a, b), _mm_cmplt_epi16(a, b), _mm_cmplt_epi32(a, b), a)
        else BY_SIZE(r, s, _mm_cmpgt_epi8(a, b), _mm_cmpgt_epi16(a, b), _mm_cmpgt_epi32(a, b), a)
        break;
    case 15:
    /* The conversions read the low half of their source, so for op 16 the high 8 bytes are moved
       down first. */
    case 16: {
        __m128i src = op == 15 ? a : _mm_srli_si128(a, 8);
        if (s == 8) have = 0;
        else if (sg) BY_SIZE(r, s, _mm_cvtepi8_epi16(src), _mm_cvtepi16_epi32(src), _mm_cvtepi32_epi64(src), a)
        else BY_SIZE(r, s, _mm_cvtepu8_epi16(src), _mm_cvtepu16_epi32(src), _mm_cvtepu32_epi64(src), a)
        break;
    }
    /* packs reads its input as signed and saturates to signed, so it can speak for I16 and I32 but
       not for the unsigned kinds. */
    case 17:
        if (lane == I16) r = _mm_packs_epi16(a, b);
        else if (lane == I32) r = _mm_packs_epi32(a, b);
        else have = 0;
        break;
    case 22:
        /* packus also reads its input as signed but saturates to unsigned, whatever the kind says:
           -5 becomes 0, and a U16 lane of 0xFFFB is taken as -5 too. */
        if (s == 2) r = _mm_packus_epi16(a, b);
        else if (s == 4) r = _mm_packus_epi32(a, b);
        else have = 0;
        break;
    case 18:
        /* The index is checked before it is narrowed to unsigned; otherwise 1 << 32 would turn
           into lane 0. */
        if ((int64_t)y < 0 || y >= (uint64_t)(16 / s)) have = 0;
        else r = insert(r, s, (unsigned)y, x);
        break;
    case 23:
    case 24:
        if (s == 8) have = 0;
        else if (op == 23 && sg) BY_SIZE(r, s, _mm_min_epi8(a, b), _mm_min_epi16(a, b), _mm_min_epi32(a, b), a)
        else if (op == 23) BY_SIZE(r, s, _mm_min_epu8(a, b), _mm_min_epu16(a, b), _mm_min_epu32(a, b), a)
        else if (sg) BY_SIZE(r, s, _mm_max_epi8(a, b), _mm_max_epi16(a, b), _mm_max_epi32(a, b), a)
        else BY_SIZE(r, s, _mm_max_epu8(a, b), _mm_max_epu16(a, b), _mm_max_epu32(a, b), a)
        break;
    case 27: r = _mm_aesenc_si128(a, b); break;
    case 28: r = _mm_aesenclast_si128(a, b); break;
    case 29: r = _mm_aesdec_si128(a, b); break;
    case 30: r = _mm_aesdeclast_si128(a, b); break;
    case 31: r = _mm_aesimc_si128(a); break;
    case 32: r = keygen(a, (unsigned)x); break;
    /* The immediate picks the 64-bit half of each operand: 0x00 multiplies the two low halves,
       0x11 the two high ones. */
    case 33: r = _mm_clmulepi64_si128(a, b, 0x00); break;
    case 34: r = _mm_clmulepi64_si128(a, b, 0x11); break;
    case 35:
        /* The average is unsigned and rounds up, for signed lane kinds as well. */
        if (s == 1) r = _mm_avg_epu8(a, b);
        else if (s == 2) r = _mm_avg_epu16(a, b);
        else have = 0;
        break;
    case 36:
    case 37:
        if (s > 2) have = 0;
        else if (op == 36 && sg) r = s == 1 ? _mm_adds_epi8(a, b) : _mm_adds_epi16(a, b);
        else if (op == 36) r = s == 1 ? _mm_adds_epu8(a, b) : _mm_adds_epu16(a, b);
        else if (sg) r = s == 1 ? _mm_subs_epi8(a, b) : _mm_subs_epi16(a, b);
        else r = s == 1 ? _mm_subs_epu8(a, b) : _mm_subs_epu16(a, b);
        break;
    case 38:
        if (lane == I16) r = _mm_mulhi_epi16(a, b);
        else if (lane == U16) r = _mm_mulhi_epu16(a, b);
        else have = 0;
        break;
    /* Multiplies signed 16-bit lanes and adds neighbouring products into 32-bit lanes without
       looking at the lane kind, so all kinds share one answer. */
    case 39: r = _mm_madd_epi16(a, b); break;
    case 40: BY_SIZE(r, s, _mm_unpacklo_epi8(a, b), _mm_unpacklo_epi16(a, b), _mm_unpacklo_epi32(a, b), _mm_unpacklo_epi64(a, b)); break;
    case 41: BY_SIZE(r, s, _mm_unpackhi_epi8(a, b), _mm_unpackhi_epi16(a, b), _mm_unpackhi_epi32(a, b), _mm_unpackhi_epi64(a, b)); break;
    default: have = 0; break;
    }
    if (have) _mm_storeu_si128((__m128i *)out, r);
    return have;
}

int vec_get_reference(unsigned op, unsigned lane, const uint8_t *src, int64_t x, int64_t *out) {
    __m128i v = _mm_loadu_si128((const __m128i *)src), zero = _mm_setzero_si128(), eq;
    int s = lane_size(lane);
    switch (op) {
    case 19:
        if (x < 0 || x >= 16 / s) return 0;
        *out = extract(v, lane, (unsigned)x);
        return 1;
    case 20: *out = !_mm_testz_si128(v, v); return 1;
    /* A lane equal to zero compares to all ones, which sets mask bits for each of its bytes. The
       byte mask therefore works for every lane size, and it is 0 only when no lane is zero. */
    case 21:
        BY_SIZE(eq, s, _mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi32(v, zero), _mm_cmpeq_epi64(v, zero));
        *out = _mm_movemask_epi8(eq) == 0;
        return 1;
    /* minpos exists for unsigned 16-bit lanes only; it puts the minimum in lane 0 and its index in
       lane 1, so lane 0 is the one to read. */
    case 25:
        if (lane != U16) return 0;
        *out = _mm_extract_epi16(_mm_minpos_epu16(v), 0);
        return 1;
    default: return 0;
    }
}
