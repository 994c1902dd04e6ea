/* The C twin of the native-call fixtures (tests/e2e/ffi, ffi_posix): for a fixture's name it makes the
   same calls of the test library that the fixture's program makes, with the compiler's own
   calls, and prints what the program must print. Its output is the fixture's expected output.
     vesk_ffi_twin <fixture> */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ffi_lib.h"

// The unsigned operands each fit their type while their sums do not: 200 + 100 is 300, past 255,
// and 65000 + 1000 is 66000, past 65535. A result passed on at the wrong width would show in the
// printed number.
static void ints(void) {
    t_printf("i8 %d\n", t_i8(-3, 50));
    t_printf("u8 %u\n", t_u8(200, 100));
    t_printf("i16 %d\n", t_i16(-300, 200));
    t_printf("u16 %u\n", t_u16(65000, 1000));
    t_printf("i32 %d\n", t_i32(100000, 100000));
    t_printf("u32 %u\n", t_u32(4000000000u, 500000000u));
    t_printf("i64 %lld\n", (long long)t_i64(-5, 7));
    t_printf("u64 %llu\n", (unsigned long long)t_u64(UINT64_MAX, 3));
    // Two initialisers of one declaration run left to right, so the calls have a fixed order;
    // inside one argument list C leaves the order open.
    int b1 = t_bool(1, 0), b2 = t_bool(1, 1);
    t_printf("bool %d %d\n", b1, b2);
    t_printf("widths %lld\n", (long long)t_widths(-1, 255, -2, 65535, -3, 4294967295u, -4, 5, 1));
}

static void floats(void) {
    t_printf("f32 %.4f\n", (double)t_f32(1.5f, -2.25f));
    t_printf("f64 %.6f\n", t_f64(1.0, 3.0));
    t_printf("mixed %.3f\n", t_mixed(-7, 2.5, 4.0f, 1000));
    // The prototype turns these integer literals into the parameter types, so some of them travel
    // as floating-point values.
    t_printf("interleave %.2f\n", t_interleave(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18));
}

// Pastes the type's name into the function's: DUMP(S3, 1, 2, 3) builds an S3 from {1, 2, 3},
// passes it to t_S3 with 7 and dumps every byte of the returned struct. The variadic parameter
// keeps the commas of the initialiser together, and the block gives each use its own v and r, so
// uses can follow one another in one function.
#define DUMP(T, ...)                   \
    do {                               \
        T v = {__VA_ARGS__};           \
        T r = t_##T(v, 7);             \
        t_dump(&r, sizeof r);          \
    } while (0)

static void structs(void) {
    DUMP(S1, 10);
    DUMP(S2, -300);
    DUMP(S3, 1, 2, 3);
    DUMP(S4, -100000);
    DUMP(S6, 1, -2, 3);
    DUMP(S8, 11, -22);
    DUMP(S12, 1, 2, 3);
    // 1LL << 40 needs more than 32 bits, so a field cut to its low half would come back as 0.
    DUMP(S16, -1, 1LL << 40);
    DUMP(S20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    DUMP(S24, 1, 2, 3);
    DUMP(F4, 1.5f);
    DUMP(F8, 1.5f, -2.5f);
    DUMP(F12, 0.5f, 1.5f, 2.5f);
    DUMP(D16, 0.25, -8.5);
    DUMP(D32, 1, 2, 3, 4);
    DUMP(M8, -5, 2.5f);
    DUMP(M12, 1.5f, -1.5f, 9);
    DUMP(M16, 3.25, -9);
    // Five arguments go ahead of the two structs, so these are placed once most integer argument
    // registers of the common 64-bit conventions may be taken.
    S16 f = {6, 7};
    S12 g = {8, 9, 10};
    t_printf("late %lld\n", (long long)t_late_struct(1, 2, 3, 4, 5, f, g));
}

static void pairs(void) {
    Pair p = t_opt(5);
    t_printf("optional %lld %lld\n", (long long)p.tag, (long long)p.payload);
    p = t_opt(-2);
    t_printf("optional %lld %lld\n", (long long)p.tag, (long long)p.payload);
    // The same function serves both kinds of result; only the label printed here differs.
    p = t_opt(9);
    t_printf("fallible %lld %lld\n", (long long)p.tag, (long long)p.payload);
}

static void variadic(void) {
    t_printf("%d %u %lld %.2f %s %c|%5.1f %x %llx %.3e\n", -42, 4000000000u, -9000000000LL, 2.5, "str", 'Z', 3.25, 255,
             0xdeadbeefcafeULL, 12345.678);
    // The letters describe the arguments after them one for one: ten d for the doubles, i for the
    // int -7, l for the 64-bit value. Change both together. Ten doubles are more than the eight
    // floating-point argument registers of x86-64 System V and AArch64, so the last ones go on the
    // stack.
    double r = t_vsum("ddddddddddil", 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, -7, 1LL << 40);
    t_printf("vsum %.3f\n", r);
}

// Subtracting two comparisons gives -1, 0 or 1. A plain x - y could overflow, or lose its sign
// when cut to int, with values as large as 1000000000000.
static int cmp(const void *a, const void *b) {
    int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return (x > y) - (x < y);
}
// The result depends on the first integer and on the last two of each kind, the ones likeliest to
// be passed on the stack. A d8 of 8.5 adds 850 and a d9 of 9.5 adds 9500; each product is
// truncated on its own before the sum.
static int64_t wide(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, double d0,
                    double d1, double d2, double d3, double d4, double d5, double d6, double d7, double d8, double d9) {
    (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)d0, (void)d1, (void)d2, (void)d3, (void)d4, (void)d5, (void)d6, (void)d7;
    return a0 * 10000 + a7 * 10 + a6 + (int64_t)(d8 * 100.0) + (int64_t)(d9 * 1000.0);
}
// Each field gets a different operation, so exchanged fields change the result: {1, 2, 3} with k =
// 2 gives {2, 4, 1}.
static S24 s24(S24 v, int32_t k) {
    S24 r = {v.a * k, v.b + k, v.c - k};
    return r;
}
// Swaps the fields and doubles one: {1.5, 2.5} becomes {2.5, 3.0}.
static D16 d16(D16 v) {
    D16 r = {v.b, v.a * 2};
    return r;
}
static M16 m16(int8_t k, M16 v) {
    M16 r = {v.a * k, v.b * k};
    return r;
}
// b is narrowed before the addition, so the whole sum is done in float.
static float fsum(float a, double b, uint16_t c) { return a + (float)b + (float)c; }

static void callbacks(void) {
    int64_t v[8] = {42, -7, 1000000000000LL, 0, 3, -7, 99, -5000};
    // The two -7 entries compare equal, and since they are identical their order cannot show in
    // the output.
    t_sort(v, 8, cmp);
    t_printf("sorted %lld %lld %lld %lld %lld %lld %lld %lld\n", (long long)v[0], (long long)v[1], (long long)v[2],
             (long long)v[3], (long long)v[4], (long long)v[5], (long long)v[6], (long long)v[7]);
    // Constants: this program passes its functions directly and has no stubs to compare.
    t_printf("one stub per function %d %d\n", 1, 1);
    t_printf("stack arguments %lld\n", (long long)t_call_many(wide));
    // A direct call, for the same function without the library between: a0 = 9 gives 90000, and a1
    // = 4 is ignored.
    t_printf("through the stub %lld\n", (long long)wide(9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    S24 a = {1, 2, 3};
    S24 ra = t_call_s24(s24, a);
    t_dump(&ra, sizeof ra);
    D16 b = {1.5, 2.5};
    D16 rb = t_call_d16(d16, b);
    t_dump(&rb, sizeof rb);
    M16 c = {3.5, 10};
    M16 rc = t_call_m16(m16, c);
    t_dump(&rc, sizeof rc);
    t_printf("f32 callback %.2f\n", (double)t_call_f32(fsum, 1.25f, 0.5));
}

static int64_t tripled(int64_t x) { return x * 3; }

static void thread_any(void) { t_printf("from a C thread %lld\n", (long long)t_thread_call(tripled, 14)); }

// Shared by the threads of bump and zero at start. main runs one fixture per process, so no
// earlier run can leave a count behind.
static int64_t counter, done;
static void *bump(void *arg) {
    (void)arg;
    // The addition must be atomic: eight threads add 1000 each, and a plain increment could lose
    // some of the 8000.
    for (int i = 0; i < 1000; i++) __atomic_fetch_add(&counter, 1, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&done, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

static void workers(void) {
    pthread_t t[8];
    for (int i = 0; i < 8; i++) pthread_create(&t[i], NULL, bump, NULL);
    // Joining every thread before the print makes all their additions visible to the plain read of
    // counter, and keeps the process from ending under them.
    for (int i = 0; i < 8; i++) pthread_join(t[i], NULL);
    t_printf("8 workers counted %lld, spawn results %lld\n", (long long)counter, 0LL);
}

// The difference has the right sign only while it fits an int. The values sorted with it lie
// between -42 and 100, at most 142 apart.
static int by_value(const void *a, const void *b) { return *(const int32_t *)a - *(const int32_t *)b; }

static void libc(void) {
    printf("hello %s %d %.2f\n", "libc", 42, 3.14159);
    char buf[64];
    // Writes "vesk-00077-beef". The returned 15 leaves out the terminator and equals strlen
    // because the text fits the buffer.
    int n = snprintf(buf, 64, "%s-%05d-%x", "vesk", 77, 48879u);
    puts(buf);
    printf("snprintf wrote %d, strlen says %zu\n", n, strlen(buf));
    int32_t v[6] = {5, -1, 3, 100, 0, -42};
    qsort(v, 6, 4, by_value);
    printf("qsort: %d %d %d %d %d %d\n", v[0], v[1], v[2], v[3], v[4], v[5]);
}

// libc with the promotions of variadic arguments (f32 to double, u8 and u16 to unsigned) and
// a qsort of 64-bit values.
static int by_i64(const void *a, const void *b) {
    int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return x < y ? -1 : x > y;
}

static void promoted(void) {
    char buf[64];
    float third = 0.375f;
    uint8_t small = 200;
    uint16_t mid = 60000;
    // The text grows to 31 characters: the 15 of "vesk-00077-beef", then " 0.375", " 200" and "
    // 60000". 0.375 is exact in binary, so no rounding enters the three decimals.
    int n = snprintf(buf, 64, "%s-%05d-%x %.3f %u %u", "vesk", 77, 48879, third, small, mid);
    puts(buf);
    printf("snprintf wrote %d, strlen says %llu\n", n, (unsigned long long)strlen(buf));
    int64_t v[8] = {42, -7, 1000000000000, 0, 3, -7, 99, -5000};
    qsort(v, 8, 8, by_i64);
    printf("sorted %lld %lld %lld %lld", (long long)v[0], (long long)v[1], (long long)v[2], (long long)v[3]);
    printf(" %lld %lld %lld %lld\n", (long long)v[4], (long long)v[5], (long long)v[6], (long long)v[7]);
}

// The callbacks of the single-module fixture, written in its own arithmetic.
static int64_t wide2(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7,
                     double d0, double d1, double d2, double d3, double d4, double d5, double d6, double d7, double d8,
                     double d9) {
    (void)a2, (void)a3, (void)a4, (void)a5, (void)d1, (void)d2, (void)d3, (void)d4, (void)d5, (void)d6, (void)d7;
    // Exact comparison works here because 0.5, 8.5 and 9.5 have exact binary forms. A double that
    // arrives in the wrong place turns the result into -1.
    if (d9 != 9.5 || d8 != 8.5 || d0 != 0.5) return -1;
    // Unlike wide, this counts a1 and leaves the doubles out: a0 = 1, a1 = 2, a6 = 7 and a7 = 8
    // give 10287.
    return a0 * 10000 + a7 * 10 + a6 + a1 * 100;
}
static S24 s24b(S24 v, int32_t k) { return (S24){v.a * k, v.b + k, v.c - k}; }
static D16 d16b(D16 v) { return (D16){v.b, v.a * 2.0}; }
// The first field is doubled whatever k is, so this agrees with m16 on that field only when k is
// 2.
static M16 m16b(int8_t k, M16 v) { return (M16){v.a * 2.0, v.b * k}; }
// Returns 0 unless both b and c arrived as expected; then a is doubled, 1.25 to 2.5.
static float fsumb(float a, double b, uint16_t c) { return b != 0.5 || c != 65535 ? 0.0f : a + a; }

static int64_t tripled2(int64_t x) { return x * 3; }

static void struct_callbacks(void) {
    int64_t (*through)(int64_t) = tripled2;
    t_printf("through the C entry %lld\n", (long long)through(14));
    t_printf("stack arguments %lld\n", (long long)t_call_many(wide2));
    S24 ra = t_call_s24(s24b, (S24){1, 2, 3});
    t_dump(&ra, sizeof ra);
    D16 rb = t_call_d16(d16b, (D16){1.5, 2.5});
    t_dump(&rb, sizeof rb);
    M16 rc = t_call_m16(m16b, (M16){3.5, 10});
    t_dump(&rc, sizeof rc);
    t_printf("f32 callback %.2f\n", (double)t_call_f32(fsumb, 1.25f, 0.5));
}

// The same calls three times over.
static void repeat(void) {
    int64_t acc = 0;
    for (int64_t i = 0; i < 3; i++) {
        t_printf("round %lld\n", (long long)i);
        t_printf("i8 %d u16 %u i32 %d\n", t_i8(-3, 50), t_u16(65000, 1000), t_i32(100000, 100000));
        t_printf("u64 %llu bool %d %d\n", (unsigned long long)t_u64(18446744073709551615u, 3), t_bool(true, false), t_bool(true, true));
        t_printf("f32 %.4f f64 %.6f mixed %.3f\n", (double)t_f32(1.5f, -2.25f), t_f64(1.0, 3.0), t_mixed(-7, 2.5, 4.0f, 1000));
        // The sum is fed back into the next call, so a wrong result in one round carries into the
        // last line.
        acc = t_add(acc, i);
        t_sleep_ms(0);
    }
    t_printf("sum %lld\n", (long long)acc);
}

// The bytes each function received, after the calls of the fixture that prints them.
static void print_seen(const char *what) {
    t_printf("%s ", what);
    t_dump(t_seen(), t_seen_len());
}

// Each print_seen comes after the call it reports and before the next call that would be recorded,
// so keep that order when adding a case.
static void seen(void) {
    t_printf("i8 %d\n", t_i8(-128, 127));
    print_seen("i8");
    t_printf("u16 %u\n", t_u16(65535, 1));
    print_seen("u16");
    int b = t_bool(1, 0);
    t_printf("bool %d\n", b);
    print_seen("bool");
    t_printf("widths %lld\n", (long long)t_widths(-128, 200, -32768, 65535, INT32_MIN, 4294967295u, -9, UINT64_MAX, 1));
    print_seen("widths");
    t_printf("mixed %.4f\n", t_mixed(-7, 2.5, -0.375f, -1));
    print_seen("mixed");
    t_printf("interleave %.4f\n", t_interleave(-1, 0.5f, -3, 4.25, 65535, -6.5f, -7, 8.125, 9, 10.5f, 255, -12.0, 13, 14.75f,
                                               -32768, 16.0, -17, 18.5));
    print_seen("interleave");
    S3 s3 = t_S3((S3){1, 2, 250}, -9);
    print_seen("S3");
    t_dump(&s3, 3);
    S6 s6 = t_S6((S6){-1, 2, -3}, 5);
    print_seen("S6");
    t_dump(&s6, 6);
    S20 v20;
    // The largest value is 19 * 13 = 247, so nothing wraps and all twenty bytes differ; a byte
    // moved or repeated is visible.
    for (int i = 0; i < 20; i++) v20.a[i] = (uint8_t)(i * 13);
    S20 s20 = t_S20(v20, 100);
    print_seen("S20");
    t_dump(&s20, 20);
    // From here on this local hides the function s24, as m16 below hides its namesake.
    S24 s24 = t_S24((S24){-1, 1LL << 40, -3}, 2);
    print_seen("S24");
    t_dump(&s24, 24);
    F12 f12 = t_F12((F12){0.5f, -1.5f, 2.25f}, 3);
    print_seen("F12");
    t_dump(&f12, 12);
    D32 d32 = t_D32((D32){-1.0, 0.125, 3.0, -4.5}, -1);
    print_seen("D32");
    t_dump(&d32, 32);
    M12 m12 = t_M12((M12){1.5f, -2.5f, -7}, 1);
    print_seen("M12");
    t_dump(&m12, 12);
    M16 m16 = t_M16((M16){-0.5, -1}, 2);
    print_seen("M16");
    t_dump(&m16, 16);
    t_printf("late %lld\n", (long long)t_late_struct(-1, -2, -3, -4, -5, (S16){-6, 7}, (S12){-8, 9, -10}));
    print_seen("late");
    t_printf("vsum %.3f\n", t_vsum("ddddddddddil", 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, -7, 1LL << 40));
    print_seen("vsum");
    // Both calls run before the one print_seen, with t_opt(-2) second.
    Pair present = t_opt(5), absent = t_opt(-2);
    t_printf("optional %lld %d\n", (long long)present.payload, absent.tag == 0);
    print_seen("optional");
    // The same t_opt(-2) that counted as absent above is a success here: tag 0 means "no value"
    // for an optional and "no error" for a fallible.
    Pair ok = t_opt(-2), failed = t_opt(9);
    // A fallible's tag is 0 on success.
    if (ok.tag == 0) t_printf("fallible %lld\n", (long long)ok.payload);
    if (failed.tag != 0) t_printf("fallible error\n");
}

// Prints 1.000, 1024.0 and 0.093750, the last being 0.75 divided by 8.
static void libm(void) { printf("cos %.3f powf %.1f ldexp %.6f\n", cos(0.0), (double)powf(2.0f, 10.0f), ldexp(0.75, -3)); }

static void names(void) { t_printf("%lld %lld\n", (long long)t_add(40, 2), (long long)t_add(-1, 1)); }

int main(int argc, char **argv) {
    // A fixture can be run only if it has a row here; the name must match the argument exactly.
    static const struct {
        const char *name;
        void (*run)(void);
    } fixtures[] = {{"ints", ints},       {"floats", floats},         {"structs", structs}, {"pairs", pairs},
                    {"variadic", variadic}, {"callbacks", callbacks}, {"thread_any", thread_any},
                    {"workers", workers}, {"names", names}, {"libc", libc}, {"libm", libm}, {"promoted", promoted}, {"repeat", repeat},
                    {"struct_callbacks", struct_callbacks}, {"seen", seen}};
    // Testing argc in the loop condition keeps argv[1] from being read when it is absent. A wrong
    // argument count and an unknown name both end at the usage line with status 2.
    for (size_t i = 0; argc == 2 && i < sizeof fixtures / sizeof fixtures[0]; i++) {
        if (strcmp(argv[1], fixtures[i].name) != 0) continue;
        fixtures[i].run();
        return 0;
    }
    fprintf(stderr, "usage: vesk_ffi_twin <fixture>\n");
    return 2;
}
