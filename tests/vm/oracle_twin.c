/* The C twin of the opcode oracle: prints one line per row of oracle_rows.h, computed from the
   rules of the instruction set with the C compiler's own arithmetic and the processor's
   conversion instructions (cvttsd2si for float to integer), avoiding C's undefined behaviour
   where the instruction set defines a result (the most negative value divided by -1, shifts of
   negative values). */
#include <emmintrin.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "oracle_rows.h"

/* Walks the row table once, computes each row on its own and prints its index followed by a
   result. Operands and results travel as raw 64-bit words, and the row's kind fields say how to
   read them: extend gives a narrow integer its 64-bit value, the f32/f64 helpers reinterpret bits.
   Most results end as 16 hex digits; a zero divisor and int_to_str print their own text instead. */
typedef unsigned long long u64;
typedef long long i64;

/* Only the low bits of the kind's width count: 0xff is -1 as OK_I8 and 255 as OK_U8. OK_U64 keeps
   its bits, so callers cast back to u64. */
static i64 extend(u64 v, unsigned kind) {
    switch (kind) {
    case OK_BOOL:
    case OK_U8: return (unsigned char)v;
    case OK_I8: return (signed char)v;
    case OK_I16: return (short)v;
    case OK_I32: return (int)v;
    case OK_U16: return (unsigned short)v;
    case OK_U32: return (unsigned)v;
    default: return (i64)v;
    }
}

static int is_float(unsigned k) { return k == OK_F32 || k == OK_F64; }
/* A range test, so it depends on the order of the OK_ constants. */
static int is_int(unsigned k) { return k >= OK_I8 && k <= OK_U64; }
static float f32_of(u64 bits) {
    unsigned low = (unsigned)bits;
    float f;
    memcpy(&f, &low, 4);
    return f;
}
static double f64_of(u64 bits) {
    double d;
    memcpy(&d, &bits, 8);
    return d;
}
/* The upper 32 bits of the result are zero, which shows in the printed digits. */
static u64 bits_f32(float f) {
    unsigned b;
    memcpy(&b, &f, 4);
    return b;
}
static u64 bits_f64(double d) {
    u64 b;
    memcpy(&b, &d, 8);
    return b;
}

/* An arithmetic shift right that C defines for negative values too. */
static i64 sar(i64 v, unsigned n) { return v < 0 ? ~(~v >> n) : v >> n; }

/* The instruction converts to signed only, so OK_U64 values from 2^63 up are lowered by 2^63 and
   get the top bit back by the xor. NaN and out-of-range values give 0x8000000000000000. Narrow
   targets are not cut: 300.0 to OK_U8 stays 300. */
static u64 to_int(double v, unsigned to) {
    if (to == OK_U64 && v >= 9223372036854775808.0 && v < 18446744073709551616.0)
        return (u64)_mm_cvttsd_si64(_mm_set_sd(v - 9223372036854775808.0)) ^ 0x8000000000000000ull;
    return (u64)_mm_cvttsd_si64(_mm_set_sd(v));
}

static u64 cast(u64 a, unsigned from, unsigned to) {
    if (from == OK_F64 && to == OK_F32) return bits_f32((float)f64_of(a));
    if (from == OK_F32 && to == OK_F64) return bits_f64((double)f32_of(a));
    if (from == OK_F32 && is_int(to)) {
        float f = f32_of(a);
        if (to == OK_U64 && f >= 9223372036854775808.0f) return to_int(f, to);
        return (u64)_mm_cvttss_si64(_mm_set_ss(f));
    }
    if (from == OK_F64 && is_int(to)) return to_int(f64_of(a), to);
    /* A narrow source converts from its own width: the bits above it carry no meaning. */
    if (is_int(from) && to == OK_F64) return bits_f64(from == OK_U64 ? (double)a : (double)extend(a, from));
    if (is_int(from) && to == OK_F32) return bits_f32(from == OK_U64 ? (float)a : (float)extend(a, from));
    /* A 64-bit target extends from the source kind, a narrower one from the target kind: 300 to
       OK_U8 gives 44. */
    if (is_int(from) && is_int(to)) return (u64)((to == OK_I64 || to == OK_U64) ? extend(a, from) : extend(a, to));
    return a;
}

static u64 load(u64 bytes, unsigned width, int sign) {
    switch (width) {
    case 1: return sign ? (u64)(i64)(signed char)bytes : (unsigned char)bytes;
    case 2: return sign ? (u64)(i64)(short)bytes : (unsigned short)bytes;
    case 4: return sign ? (u64)(i64)(int)bytes : (unsigned)bytes;
    default: return bytes;
    }
}

int main(void) {
    unsigned n = sizeof ORACLE_ROWS / sizeof ORACLE_ROWS[0];
    for (unsigned i = 0; i < n; i++) {
        const struct OracleRow *r = &ORACLE_ROWS[i];
        const char *op = r->op;
        u64 a = r->a, b = r->b, v = 0;
        int flt = is_float(r->ka) || is_float(r->kb), single = r->ka == OK_F32;
        int uns = r->ka == OK_U64 || r->kb == OK_U64;
        /* The line is left open here, so each path below must finish it exactly once. */
        printf("%u ", i);
        if (!strcmp(op, "add") || !strcmp(op, "sub") || !strcmp(op, "mul") || !strcmp(op, "div") || !strcmp(op, "mod")) {
            char c = op[0] == 'm' ? op[1] : op[0]; /* a, s, u (mul), d, o (mod) */
            if (flt && single) {
                float x = f32_of(a), y = f32_of(b);
                v = bits_f32(c == 'a' ? x + y : c == 's' ? x - y : c == 'u' ? x * y : c == 'd' ? x / y : fmodf(x, y));
            } else if (flt) {
                double x = f64_of(a), y = f64_of(b);
                v = bits_f64(c == 'a' ? x + y : c == 's' ? x - y : c == 'u' ? x * y : c == 'd' ? x / y : fmod(x, y));
            } else if (c == 'a' || c == 's' || c == 'u') {
                /* Unsigned arithmetic wraps without undefined behaviour, and the result keeps all
                   64 bits whatever the kind. */
                v = c == 'a' ? a + b : c == 's' ? a - b : a * b;
            } else {
                i64 x = extend(a, r->ka), y = extend(b, r->kb);
                /* Tested after extension: 0x100 as OK_U8 is a zero divisor. */
                if (y == 0) {
                    printf("trap division by zero\n");
                    continue;
                }
                /* Must come before the -1 test: an all-ones OK_U64 divisor also equals -1 as i64,
                   yet 5 divided by it is 0, not -5. */
                if (uns) v = c == 'd' ? (u64)x / (u64)y : (u64)x % (u64)y;
                else if (y == -1) v = c == 'd' ? 0 - (u64)x : 0;
                else v = (u64)(c == 'd' ? x / y : x % y);
            }
        } else if (!strcmp(op, "shl")) {
            v = a << (b & 63);
        } else if (!strcmp(op, "shr")) {
            i64 x = extend(a, r->ka);
            /* Narrower unsigned kinds are already zero-extended, hence non-negative, and sar
               shifts in zeros for them too. */
            v = r->ka == OK_U64 ? (u64)x >> (b & 63) : (u64)sar(x, (unsigned)(b & 63));
        } else if (!strncmp(op, "cmp_", 4)) {
            const char *rel = op + 4;
            int lt, eq, gt;
            if (flt) {
                double x = single ? f32_of(a) : f64_of(a), y = single ? f32_of(b) : f64_of(b);
                /* With a NaN all three are 0, so ne yields 1 and the last arm below, gt || eq,
                   yields 0; !lt would yield 1. */
                lt = x < y, eq = x == y, gt = x > y;
            } else if (uns) {
                /* A signed operand is sign-extended before it is read as unsigned, so OK_I32 -1
                   compares greater than OK_U64 1. */
                u64 x = (u64)extend(a, r->ka), y = (u64)extend(b, r->kb);
                lt = x < y, eq = x == y, gt = x > y;
            } else {
                i64 x = extend(a, r->ka), y = extend(b, r->kb);
                lt = x < y, eq = x == y, gt = x > y;
            }
            v = !strcmp(rel, "eq") ? eq : !strcmp(rel, "ne") ? !eq : !strcmp(rel, "lt") ? lt : !strcmp(rel, "le") ? lt || eq
              : !strcmp(rel, "gt") ? gt : gt || eq;
        } else if (!strcmp(op, "cast")) {
            v = cast(a, r->x & 0xff, (r->x >> 8) & 0xff);
        } else if (!strcmp(op, "mulhi")) {
            /* Bit 0 of x selects unsigned. For two all-ones operands the high half is
               0xfffffffffffffffe unsigned, but 0 signed, as -1 * -1 is 1. */
            v = (r->x & 1) ? (u64)(((unsigned __int128)a * b) >> 64) : (u64)(((__int128)(i64)a * (i64)b) >> 64);
        } else if (!strcmp(op, "addc")) {
            /* Any non-zero c counts as one. Bit 0 of x selects subtraction, bit 1 asks for the
               carry or borrow instead of the low word: 0 - 1 gives all ones, borrow 1. */
            unsigned __int128 carry = r->c != 0;
            if (r->x & 1) {
                __int128 d = (__int128)a - (__int128)b - (__int128)carry;
                v = (r->x & 2) ? d < 0 : (u64)d;
            } else {
                unsigned __int128 s = (unsigned __int128)a + b + carry;
                v = (r->x & 2) ? (u64)(s >> 64) : (u64)s;
            }
        } else if (!strcmp(op, "fsqrt")) {
            v = r->x == 4 ? bits_f32(sqrtf(f32_of(a))) : bits_f64(sqrt(f64_of(a)));
        } else if (!strcmp(op, "int_to_str")) {
            if (r->x & 1) printf("s %llu\n", a);
            else printf("s %lld\n", (i64)a);
            continue;
        } else if (!strcmp(op, "load_ptr")) {
            unsigned k = r->kd;
            /* A narrow integer kd decides the sign. For other kinds only a 4-byte load
               sign-extends: 0xffffffff becomes all ones, while a single byte 0xff stays 255. */
            int sign = k == OK_I8 || k == OK_I16 || k == OK_I32 ||
                       (!(k == OK_U8 || k == OK_U16 || k == OK_U32) && r->x == 4);
            v = load(a, r->x, sign);
        } else if (!strcmp(op, "load_field")) {
            v = load(a, r->x & 0xff, (r->x & 0x100) != 0);
        }
        printf("%016llx\n", v);
    }
    return 0;
}
