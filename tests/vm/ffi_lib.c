/* The library the native-call tests call: functions over every integer width, floats and
   doubles, arguments past the argument registers, structs by value in every shape of the C
   conventions (passed and returned), a pair returned as an optional, variadic functions,
   functions that call back, a thread that calls back, a thread's stack used, a call that
   blocks, and a block of the process heap given back. Every function that takes arguments
   records their bytes, so that two ways of calling it can be compared. Built as a shared object (and, by mingw, as a DLL). */
#if defined(__linux__)
#define _GNU_SOURCE /* pthread_getattr_np */
#include <alloca.h>
#endif
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define T_EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#include <time.h>
#define T_EXPORT __attribute__((visibility("default")))
#endif

#include "ffi_lib.h"

static unsigned char seen[4096];
static unsigned seen_len;

static void rec(const void *p, unsigned n) {
    if (seen_len + n > sizeof seen) return;
    memcpy(seen + seen_len, p, n);
    seen_len += n;
}
#define REC(x) rec(&(x), sizeof(x))

T_EXPORT const unsigned char *t_seen(void) { return seen; }
T_EXPORT uint32_t t_seen_len(void) { return seen_len; }

/* ---- integers of every width */

T_EXPORT int8_t t_i8(int8_t a, int8_t b) { seen_len = 0; REC(a); REC(b); return (int8_t)(a * b); }
T_EXPORT uint8_t t_u8(uint8_t a, uint8_t b) { seen_len = 0; REC(a); REC(b); return (uint8_t)(a + b); }
T_EXPORT int16_t t_i16(int16_t a, int16_t b) { seen_len = 0; REC(a); REC(b); return (int16_t)(a * b); }
T_EXPORT uint16_t t_u16(uint16_t a, uint16_t b) { seen_len = 0; REC(a); REC(b); return (uint16_t)(a + b); }
T_EXPORT int32_t t_i32(int32_t a, int32_t b) { seen_len = 0; REC(a); REC(b); return (int32_t)((uint32_t)a * (uint32_t)b); }
T_EXPORT uint32_t t_u32(uint32_t a, uint32_t b) { seen_len = 0; REC(a); REC(b); return a + b; }
T_EXPORT int64_t t_i64(int64_t a, int64_t b) { seen_len = 0; REC(a); REC(b); return (int64_t)((uint64_t)a - (uint64_t)b); }
T_EXPORT uint64_t t_u64(uint64_t a, uint64_t b) { seen_len = 0; REC(a); REC(b); return a / b; }
T_EXPORT bool t_bool(bool a, bool b) { seen_len = 0; REC(a); REC(b); return a != b; }

/* Nine integers of all widths: past the six (System V) or four (Win64) argument registers. */
T_EXPORT int64_t t_widths(int8_t a, uint8_t b, int16_t c, uint16_t d, int32_t e, uint32_t f, int64_t g, uint64_t h, bool i) {
    seen_len = 0;
    REC(a); REC(b); REC(c); REC(d); REC(e); REC(f); REC(g); REC(h); REC(i);
    return (int64_t)((uint64_t)a + 10u * b + 100u * (uint64_t)c + 1000u * d + 10000u * (uint64_t)e + 100000u * (uint64_t)f +
                     (uint64_t)g + h * 3 + i);
}

/* ---- floats and doubles */

T_EXPORT float t_f32(float a, float b) { seen_len = 0; REC(a); REC(b); return a * b + 0.5f; }
T_EXPORT double t_f64(double a, double b) { seen_len = 0; REC(a); REC(b); return a / b; }
T_EXPORT double t_mixed(int32_t a, double b, float c, int64_t d) { seen_len = 0; REC(a); REC(b); REC(c); REC(d); return a + b * c + (double)d; }

/* Nine integers and nine floats interleaved: past six integer and eight vector registers. */
T_EXPORT double t_interleave(int8_t a, float b, int64_t c, double d, uint16_t e, float f, int32_t g, double h, int64_t i,
                             float j, uint8_t k, double l, int64_t m, float n, int16_t o, double p, int64_t q, double r) {
    seen_len = 0;
    REC(a); REC(b); REC(c); REC(d); REC(e); REC(f); REC(g); REC(h); REC(i);
    REC(j); REC(k); REC(l); REC(m); REC(n); REC(o); REC(p); REC(q); REC(r);
    return a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f + 7.0 * g + 8.0 * h + 9.0 * i + 10.0 * j + 11.0 * k +
           12.0 * l + 13.0 * m + 14.0 * n + 15.0 * o + 16.0 * p + 17.0 * q + 18.0 * r;
}

/* ---- structs by value, passed and returned in the same shape */

/* x += k, wrapping for integers (arguments are random in the tests). */
#define ADD(x, k) \
    ((x) = _Generic((x), float: (x) + (float)(k), double: (x) + (double)(k), default: (__typeof__(x))((uint64_t)(x) + (uint64_t)(int64_t)(k))))

#define STRUCT_FN(T, body)                                  \
    T_EXPORT T t_##T(T v, int32_t k) {                      \
        seen_len = 0;                                       \
        REC(v);                                             \
        REC(k);                                             \
        body;                                               \
        return v;                                           \
    }
STRUCT_FN(S1, ADD(v.a, k))
STRUCT_FN(S2, ADD(v.a, k))
STRUCT_FN(S3, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(S4, ADD(v.a, k))
STRUCT_FN(S6, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(S8, ADD(v.a, k); ADD(v.b, k))
STRUCT_FN(S12, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(S16, ADD(v.a, k); ADD(v.b, k))
STRUCT_FN(S20, for (int n = 0; n < 20; n++) ADD(v.a[n], k))
STRUCT_FN(S24, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(F4, ADD(v.a, k))
STRUCT_FN(F8, ADD(v.a, k); ADD(v.b, k))
STRUCT_FN(F12, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(D16, ADD(v.a, k); ADD(v.b, k))
STRUCT_FN(D32, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k); ADD(v.d, k))
STRUCT_FN(M8, ADD(v.a, k); ADD(v.b, k))
STRUCT_FN(M12, ADD(v.a, k); ADD(v.b, k); ADD(v.c, k))
STRUCT_FN(M16, ADD(v.a, k); ADD(v.b, k))

/* A struct after the argument registers are used up travels on the stack. */
T_EXPORT int64_t t_late_struct(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, S16 f, S12 g) {
    seen_len = 0;
    REC(a); REC(b); REC(c); REC(d); REC(e); REC(f); REC(g);
    return (int64_t)((uint64_t)a + (uint64_t)b + (uint64_t)c + (uint64_t)d + (uint64_t)e + (uint64_t)f.a * 10 + (uint64_t)f.b * 100 +
                     (uint64_t)g.a * 1000 + (uint64_t)g.b * 10000 + (uint64_t)g.c * 100000);
}

/* An optional i64 as the pair {tag, payload}: present for a positive argument. */
T_EXPORT Pair t_opt(int64_t x) {
    seen_len = 0;
    REC(x);
    Pair p = {x > 0, (int64_t)((uint64_t)x * 3)};
    return p;
}

/* ---- variadic functions */

T_EXPORT int t_printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
    return n;
}

/* Reads the extra arguments as types says ('i' int, 'u' unsigned, 'l' int64, 'd' double),
   records each and returns their sum. */
T_EXPORT double t_vsum(const char *types, ...) {
    va_list ap;
    va_start(ap, types);
    double sum = 0;
    seen_len = 0;
    for (const char *t = types; *t; t++) {
        if (*t == 'i') {
            int v = va_arg(ap, int);
            REC(v);
            sum += v;
        } else if (*t == 'u') {
            unsigned v = va_arg(ap, unsigned);
            REC(v);
            sum += v;
        } else if (*t == 'l') {
            int64_t v = va_arg(ap, int64_t);
            REC(v);
            sum += (double)v;
        } else {
            double v = va_arg(ap, double);
            REC(v);
            sum += v;
        }
    }
    va_end(ap);
    return sum;
}

/* Writes the bytes at p as hexadecimal, one line. */
T_EXPORT void t_dump(const void *p, int64_t n) {
    const unsigned char *b = (const unsigned char *)p;
    for (int64_t i = 0; i < n; i++) printf("%02x", b[i]);
    printf("\n");
    fflush(stdout);
}

/* ---- callbacks */

T_EXPORT void t_sort(int64_t *base, int64_t n, int (*cmp)(const void *, const void *)) { qsort(base, (size_t)n, 8, cmp); }

/* Calls back with eight integers and ten doubles: the last ones arrive on the stack. */
T_EXPORT int64_t t_call_many(ManyFn cb) { return cb(1, 2, 3, 4, 5, 6, 7, 8, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5); }

T_EXPORT S24 t_call_s24(S24 (*cb)(S24, int32_t), S24 v) { return cb(v, 5); }
T_EXPORT D16 t_call_d16(D16 (*cb)(D16), D16 v) { return cb(v); }
T_EXPORT M16 t_call_m16(M16 (*cb)(int8_t, M16), M16 v) { return cb(-3, v); }
T_EXPORT float t_call_f32(float (*cb)(float, double, uint16_t), float a, double b) { return cb(a, b, 65535) * 2; }

/* Calls cb(arg) on a thread of its own and gives its result. */
struct ThreadCall {
    int64_t (*cb)(int64_t);
    int64_t arg, result;
};
#if defined(_WIN32)
static DWORD WINAPI thread_call_main(LPVOID p) {
    struct ThreadCall *c = (struct ThreadCall *)p;
    c->result = c->cb(c->arg);
    return 0;
}
T_EXPORT int64_t t_thread_call(int64_t (*cb)(int64_t), int64_t arg) {
    struct ThreadCall c = {cb, arg, 0};
    HANDLE h = CreateThread(NULL, 0, thread_call_main, &c, 0, NULL);
    if (!h) return -1;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return c.result;
}
#else
static void *thread_call_main(void *p) {
    struct ThreadCall *c = (struct ThreadCall *)p;
    c->result = c->cb(c->arg);
    return NULL;
}
T_EXPORT int64_t t_thread_call(int64_t (*cb)(int64_t), int64_t arg) {
    struct ThreadCall c = {cb, arg, 0};
    pthread_t t;
    if (pthread_create(&t, NULL, thread_call_main, &c) != 0) return -1;
    pthread_join(t, NULL);
    return c.result;
}
#endif

#if defined(__linux__)
/* The calling thread's stack size in bytes, after writing to all of it but its last MiB, which
   a thread with a smaller stack does not survive; -1 when the system does not say. */
T_EXPORT int64_t t_stack_use(void) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return -1;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    if (size <= (size_t)1 << 20) return (int64_t)size;
    size_t n = size - ((size_t)1 << 20);
    volatile char *area = alloca(n);
    for (size_t i = 0; i < n; i += 4096) area[i] = 1;
    return (int64_t)size;
}
#endif

/* ---- waiting */

T_EXPORT void t_sleep_ms(int64_t ms) {
#if defined(_WIN32)
    Sleep((DWORD)ms);
#else
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
#endif
}

static int released, blocked;

/* Waits until t_unblock is called, counted in t_blocked meanwhile. */
T_EXPORT void t_block(void) {
    __atomic_add_fetch(&blocked, 1, __ATOMIC_SEQ_CST);
    while (!__atomic_load_n(&released, __ATOMIC_SEQ_CST)) t_sleep_ms(1);
    __atomic_sub_fetch(&blocked, 1, __ATOMIC_SEQ_CST);
}
T_EXPORT void t_unblock(void) { __atomic_store_n(&released, 1, __ATOMIC_SEQ_CST); }
T_EXPORT int64_t t_blocked(void) { return __atomic_load_n(&blocked, __ATOMIC_SEQ_CST); }

/* Gives back a block of the heap the runtime bridge frees into, as a program frees the
   arguments the machine copies for it. */
T_EXPORT void t_heap_free(void *p) {
#if defined(_WIN32)
    if (p) HeapFree(GetProcessHeap(), 0, p);
#else
    free(p);
#endif
}

/* The cheapest call there is, for the benchmark. */
T_EXPORT int64_t t_add(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
