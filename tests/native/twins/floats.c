/* The C twin of floats.vesk: the same operations on the same bits, with the language's casts
 * written out (a NaN result of arithmetic printed as one value): a float outside i64 (NaN too) converts to the most negative i64, one in
 * [2^63, 2^64) to u64 converts unsigned and anything else to u64 gives 2^63; a narrow result
 * keeps the low bits of that 64-bit value. */
#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs float arithmetic, comparisons, conversions and square roots over tables of bit patterns and
   prints every result as a decimal integer, so two outputs can be compared bit for bit. Patterns
   become values, go through an operation and are turned back into bits before printing; float to
   integer casts share one range-checked conversion. The order of the loops is the order of the
   output. The tables are volatile, so the operands are read at run time and the compiler cannot
   fold the results. */
static volatile uint64_t f64s[25] = {0x0000000000000000u, 0x8000000000000000u, 0x7FF0000000000000u, 0xFFF0000000000000u, 0x7FF8000000000000u, 0xFFF8000000000001u, 0x7FF0000000000001u, 0x0000000000000001u, 0x000FFFFFFFFFFFFFu, 0x3FE0000000000000u, 0x3FF8000000000000u, 0xBFF0000000000000u, 0xC00D99999999999Au, 0x43E0000000000000u, 0x43E0000000000001u, 0x43F0000000000000u, 0x43EFFFFFFFFFFFFFu, 0xC3E0000000000000u, 0xC3E0000000000001u, 0x41E0000000000000u, 0xC1E0000000200000u, 0x4072C00000000000u, 0xC060300000000000u, 0x7FEFFFFFFFFFFFFFu, 0x4340000000000001u};
static volatile uint32_t f32s[25] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x00000001u, 0x007FFFFFu, 0x3F000000u, 0x3FC00000u, 0xBF800000u, 0xC06CCCCDu, 0x5F000000u, 0x5F000001u, 0x5F800000u, 0x5F7FFFFFu, 0xDF000000u, 0xDF000001u, 0x4F000000u, 0xCF000001u, 0x43960000u, 0xC3018000u, 0x7F7FFFFFu, 0x4B800001u};
/* 9007199254740993 is 2^53 + 1, which a double cannot hold: it rounds to 9007199254740992.
   16777217 is 2^24 + 1 and does the same to a float. */
static volatile int64_t i64s[8] = {0, 1, -1, INT64_MIN, INT64_MAX, 9007199254740993, -9007199254740993, 16777217};
/* 9223372586610589697 is 2^63 + 2^39 + 1, just over half a float step, so it rounds up to 2^63 +
   2^40. Going through double first would drop the 1 and round the tie down to 2^63, so the cast to
   float must be direct. */
static volatile uint64_t u64s[8] = {0, 1, 9223372036854775808u, 18446744073709551615u, 9223372036854776833u, 9007199254740993u,
                                    9223372586610589697u, 9223372036854775807u};
static volatile int32_t i32s[4] = {2147483647, -2147483647 - 1, 16777217, -7};
static volatile uint32_t u32s[4] = {4294967295u, 2147483648u, 16777217u, 3u};
static volatile int16_t i16s[3] = {-32768, 32767, -1};
static volatile uint16_t u16s[3] = {65535, 32768, 1};
static volatile int8_t i8s[4] = {0, 127, -128, -1};
static volatile uint8_t u8s[4] = {0, 127, 128, 255};

static double d(uint64_t b) { double v; memcpy(&v, &b, 8); return v; }
static float s(uint32_t b) { float v; memcpy(&v, &b, 4); return v; }
static uint64_t db(double v) { uint64_t b; memcpy(&b, &v, 8); return b; }
static uint64_t sb(float v) { uint32_t b; memcpy(&b, &v, 4); return b; }

/* Only a NaN differs from itself. Conversions and roots go through db and sb instead, so a NaN
   there keeps its bits. */
static uint64_t an(double v) { return v != v ? UINT64_C(0x7FF8000000000000) : db(v); }
static uint64_t sn(float v) { return v != v ? UINT64_C(0x7FC00000) : sb(v); }

static uint64_t f2i(double v, int to_u64) {
    /* C leaves an out-of-range conversion undefined, so the range is tested first. 2^63 + 2048
       becomes 2048, and the OR puts the top bit back. */
    if (to_u64 && v >= 9223372036854775808.0 && v < 18446744073709551616.0)
        return (uint64_t)(v - 9223372036854775808.0) | (UINT64_C(1) << 63);
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return (uint64_t)(int64_t)v;
    return UINT64_C(1) << 63;
}

/* One bit for each comparison, repeated in the next byte. For 1 and 2 the bits are 2 + 4 + 8 = 14,
   giving 14 * 257 = 3598; with a NaN only != holds, giving 514. */
static int64_t cmp(double a, double b) {
    int64_t m = (a == b) | (a != b) << 1 | (a < b) << 2 | (a <= b) << 3 | (a > b) << 4 | (a >= b) << 5;
    return m | m << 8;
}

/* Narrow results are cut from the 64-bit one: 300.0 gives 44 as int8_t and uint8_t but 300 as
   int16_t. */
static void casts(double a, uint64_t narrowed, uint64_t root) {
    printf("%" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRIu64 " %" PRIu64 "\n",
           narrowed, (int64_t)(int8_t)f2i(a, 0), (int64_t)(int16_t)f2i(a, 0), (int64_t)(int32_t)f2i(a, 0), (int64_t)f2i(a, 0),
           (int64_t)(uint8_t)f2i(a, 0), (int64_t)(uint16_t)f2i(a, 0), (int64_t)(uint32_t)f2i(a, 0), f2i(a, 1), root);
}

int main(void) {
    for (int i = 0; i < 25; i++) {
        for (int j = 0; j < 25; j++) {
            double a = d(f64s[i]), b = d(f64s[j]);
            printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n", an(a + b), an(a - b), an(a * b), an(a / b),
                   cmp(a, b));
            float x = s(f32s[i]), y = s(f32s[j]);
            printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n", sn(x + y), sn(x - y), sn(x * y), sn(x / y),
                   cmp(x, y));
        }
    }
    for (int i = 0; i < 25; i++) {
        double a = d(f64s[i]);
        casts(a, sb((float)a), db(sqrt(a)));
        float x = s(f32s[i]);
        casts(x, db((double)x), sb(sqrtf(x)));
    }
    for (int k = 0; k < 8; k++) {
        printf("%" PRIu64 " %" PRIu64 "\n", db((double)i64s[k]), sb((float)i64s[k]));
        printf("%" PRIu64 " %" PRIu64 "\n", db((double)u64s[k]), sb((float)u64s[k]));
    }
    for (int k = 0; k < 4; k++)
        printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", db(i32s[k]), sb((float)i32s[k]),
               db(u32s[k]), sb((float)u32s[k]), db(i8s[k]), db(u8s[k]));
    for (int k = 0; k < 3; k++)
        printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", db(i16s[k]), sb((float)i16s[k]), db(u16s[k]), sb((float)u16s[k]));
    /* The sum is unsigned because signed overflow is undefined; it wraps to -2147483648. The
       16-bit and 8-bit sums below are done in int and wrap when cast back. */
    int32_t wi32 = (int32_t)((uint32_t)i32s[0] + 1u);
    uint32_t wu32 = u32s[0] + 1u;
    int16_t wi16 = (int16_t)(i16s[1] + 1);
    uint16_t wu16 = (uint16_t)(u16s[0] + 1);
    int8_t wi8 = (int8_t)(i8s[1] + 1);
    uint8_t wu8 = (uint8_t)(u8s[3] + 1);
    printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", db(wi32),
           sb((float)wi32), db(wu32), sb((float)wu32), db(wi16), db(wu16), db(wi8), sb((float)wu8));
    return 0;
}
