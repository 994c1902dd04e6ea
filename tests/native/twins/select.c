/* The C twin of select.vesk: the same values, computed with the language's rules written out
 * (arithmetic wraps; the most negative value divided by -1 is itself, its remainder 0). */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/* Prints the results of integer arithmetic, narrowing, widening, field stores, comparisons and
   calls with many arguments, one to a line. Operands come mostly from volatile tables, so they are
   loaded at run time; small helpers spell out wrapping and division by -1 where plain C would be
   undefined. The order of the statements in main is the order of the output, repeated operations
   included. */
static volatile int32_t i32s[4] = {2147483647, -2147483647 - 1, 7, -7};
static volatile int64_t i64s[5] = {INT64_MIN, -1, INT64_MAX, 3, -7};
static volatile uint64_t u64s[3] = {UINT64_MAX, 3, 9223372036854775808u};
static volatile uint32_t u32s[3] = {4294967295u, 2147483648u, 3};
static volatile uint8_t u8s[4] = {0, 127, 128, 255};
static volatile int8_t i8s[4] = {0, 127, -128, -1};
static volatile uint16_t u16s[3] = {65535, 32768, 1};
static volatile int16_t i16s[3] = {-32768, 32767, -1};
static volatile int64_t two = 2;

/* Neighbouring fields differ in width, so with natural alignment there is padding, such as seven
   bytes between d and e. */
struct Mixed { uint8_t a; int16_t b; uint32_t c; int8_t d; int64_t e; uint16_t f; int32_t g; };

/* An unsigned 32-bit argument is widened by value, so 4294967295 prints as itself and not as -1. */
static void p(int64_t v) { printf("%" PRId64 "\n", v); }
static void pu(uint64_t v) { printf("%" PRIu64 "\n", v); }
static void pb(int v) { printf("%d\n", v ? 1 : 0); }

static int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
static int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
/* Multiplying as unsigned keeps the low 32 bits: 2147483647 squared gives 1. */
static int32_t mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
/* The most negative value divided by -1 overflows, so a divisor of -1 becomes an unsigned
   negation, right for any a. b must not be 0. */
static int64_t div64(int64_t a, int64_t b) { return b == -1 ? (int64_t)(0 - (uint64_t)a) : a / b; }
static int64_t mod64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
static int32_t div32(int32_t a, int32_t b) { return b == -1 ? (int32_t)(0 - (uint32_t)a) : a / b; }
static int32_t mod32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
static int64_t mul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
static int64_t add64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }

/* Every argument has its own weight, so two unequal arguments that trade places change the result.
   The sums are plain signed ones, so callers must pass small values. */
static int64_t seven(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g) {
    return a - 2 * b + 3 * c - 4 * d + 5 * e - 6 * f + 7 * g;
}
static int64_t nine(int32_t a, uint8_t b, int16_t c, int64_t d, uint32_t e, int8_t f, uint16_t g, int32_t h, int64_t i) {
    /* d and i can be any 64-bit value, so their products wrap through mul64; the narrower
       arguments are widened before they are multiplied. */
    int64_t r = (int64_t)a * 1 + (int64_t)b * 10 + (int64_t)c * 100 + mul64(d, 1000) + (int64_t)e * 3 + (int64_t)f * 7 +
                (int64_t)g * 11 + (int64_t)h * 13;
    return add64(r, mul64(i, 17));
}

int main(void) {
    p(add32(i32s[0], 1));
    p(sub32(i32s[1], 1));
    p(mul32(i32s[0], 2));
    p(mul32(i32s[0], i32s[0]));
    p(div32(i32s[1], -1));
    p(mod32(i32s[1], -1));
    /* Division truncates toward zero: -7 / 2 is -3 and the remainder is -1. */
    p(i32s[3] / 2);
    p(i32s[3] % 2);
    p(div32(i32s[2], i32s[3]));
    p((uint32_t)(u32s[0] + 1u));
    p(u32s[0] / u32s[2]);
    p(u32s[1] % u32s[2]);
    p(div64(i64s[0], i64s[1]));
    p(mod64(i64s[0], i64s[1]));
    p(i64s[0] / two);
    p(i64s[4] / two);
    p(i64s[4] % two);
    p(div64(i64s[2], i64s[4]));
    pu(u64s[0] / u64s[1]);
    pu(u64s[0] % u64s[2]);
    pu(u64s[2] / 2);
    p(div64(i64s[0], i64s[1]));
    p(mod64(i64s[0], i64s[1]));
    p(i64s[4] / two);
    p(i64s[4] % two);
    p(div64(i64s[2], i64s[3]));
    pu(u64s[0] / u64s[1]);
    pu(u64s[0] % u64s[2]);
    /* -128 / -1 is 128 in int, and the cast brings it back to -128. */
    p((int8_t)div32(i8s[2], i8s[3]));
    p((int8_t)mod32(i8s[2], i8s[3]));
    p((int16_t)div32(i16s[0], i16s[2]));
    p((int16_t)(i16s[0] % 7));
    p((uint8_t)(u8s[3] / u8s[1]));
    p((uint16_t)(u16s[0] % u16s[1]));
    int64_t sum = 0;
    for (int k = 0; k < 4; k++) sum = sum * 1000 + u8s[k];
    p(sum);
    sum = 0;
    /* The sign of each element counts: 127, then 126872, then 126871999. */
    for (int k = 0; k < 4; k++) sum = sum * 1000 + i8s[k];
    p(sum);
    for (int k = 0; k < 3; k++) {
        p(u16s[k]);
        p(i16s[k]);
        p(u32s[k]);
    }
    struct Mixed m = {0, 0, 0, 0, 0, 0, 0};
    /* Through the volatile pointer each store and load really happens at its field's own width. */
    volatile struct Mixed *q = &m;
    q->a = u8s[3];
    q->b = i16s[0];
    q->c = u32s[0];
    q->d = i8s[2];
    q->e = i64s[0];
    q->f = u16s[0];
    q->g = i32s[1];
    p(q->a); p(q->b); p(q->c); p(q->d); p(q->e); p(q->f); p(q->g);
    p((int32_t)(uint32_t)(uint64_t)i64s[2]);
    p((uint8_t)i64s[2]);
    p((uint16_t)i64s[4]);
    p((int8_t)i64s[4]);
    p((int32_t)(uint32_t)u64s[2]);
    /* As signed values this would be -1 > 3, so the 1 printed shows an unsigned comparison. */
    pb(u32s[0] > u32s[2]);
    pb(u64s[0] > u64s[1]);
    pb(i32s[1] < i32s[2]);
    pb(u8s[3] > u8s[1]);
    pb(i8s[3] < i8s[1]);
    pb(u64s[2] >= u64s[0]);
    p(seven(i64s[3], 5, i64s[4], 11, 13, i64s[1], 17));
    p(nine(i32s[3], u8s[3], i16s[0], i64s[3], u32s[0], i8s[2], u16s[0], i32s[1], i64s[4]));
    /* The inner calls give 28 and 4, and the outer one 34. */
    p(seven(seven(1, 2, 3, 4, 5, 6, 7), 2, 3, 4, 5, 6, seven(7, 6, 5, 4, 3, 2, 1)));
    return 0;
}
