/* The types and functions of the native-call test library (ffi_lib.c), for the C twin of the
   fixtures and for the unit tests that call it. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Structs by value of 1 to 32 bytes: S integers, F floats, D doubles, M mixed. */
typedef struct { uint8_t a; } S1;
typedef struct { int16_t a; } S2;
typedef struct { uint8_t a, b, c; } S3;
typedef struct { int32_t a; } S4;
typedef struct { int16_t a, b, c; } S6;
typedef struct { int32_t a, b; } S8;
typedef struct { int32_t a, b, c; } S12;
typedef struct { int64_t a, b; } S16;
/* Over 16 bytes, so System V passes it in memory and returns it through a hidden pointer. Its byte
   alignment sets it apart from S24, which takes the same route. */
typedef struct { uint8_t a[20]; } S20;
typedef struct { int64_t a, b, c; } S24;
typedef struct { float a; } F4;
typedef struct { float a, b; } F8;
typedef struct { float a, b, c; } F12;
typedef struct { double a, b; } D16;
typedef struct { double a, b, c, d; } D32;
/* Both fields share one eightbyte, which System V classes as integer, so the float travels in a
   general register with the int. */
typedef struct { int32_t a; float b; } M8;
/* Under System V, a and b fill a vector register while c goes in a general one, so one struct is
   split over two register classes. */
typedef struct { float a, b; int32_t c; } M12;
typedef struct { double a; int64_t b; } M16;
/* An optional or fallible value: {tag, payload}. */
typedef struct { int64_t tag, payload; } Pair;

typedef int64_t (*ManyFn)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, double, double,
                          double, double, double, double, double, double, double, double);

/* Points at one static buffer that the next recording call overwrites, so copy t_seen_len bytes
   before calling again. */
const unsigned char *t_seen(void);
uint32_t t_seen_len(void);
int8_t t_i8(int8_t a, int8_t b);
uint8_t t_u8(uint8_t a, uint8_t b);
int16_t t_i16(int16_t a, int16_t b);
uint16_t t_u16(uint16_t a, uint16_t b);
int32_t t_i32(int32_t a, int32_t b);
uint32_t t_u32(uint32_t a, uint32_t b);
int64_t t_i64(int64_t a, int64_t b);
/* b must not be 0, since the function divides by it. */
uint64_t t_u64(uint64_t a, uint64_t b);
bool t_bool(bool a, bool b);
int64_t t_widths(int8_t a, uint8_t b, int16_t c, uint16_t d, int32_t e, uint32_t f, int64_t g, uint64_t h, bool i);
float t_f32(float a, float b);
double t_f64(double a, double b);
double t_mixed(int32_t a, double b, float c, int64_t d);
double t_interleave(int8_t a, float b, int64_t c, double d, uint16_t e, float f, int32_t g, double h, int64_t i, float j,
                    uint8_t k, double l, int64_t m, float n, int16_t o, double p, int64_t q, double r);
S1 t_S1(S1 v, int32_t k);
S2 t_S2(S2 v, int32_t k);
S3 t_S3(S3 v, int32_t k);
S4 t_S4(S4 v, int32_t k);
S6 t_S6(S6 v, int32_t k);
S8 t_S8(S8 v, int32_t k);
S12 t_S12(S12 v, int32_t k);
S16 t_S16(S16 v, int32_t k);
S20 t_S20(S20 v, int32_t k);
S24 t_S24(S24 v, int32_t k);
F4 t_F4(F4 v, int32_t k);
F8 t_F8(F8 v, int32_t k);
F12 t_F12(F12 v, int32_t k);
D16 t_D16(D16 v, int32_t k);
D32 t_D32(D32 v, int32_t k);
M8 t_M8(M8 v, int32_t k);
M12 t_M12(M12 v, int32_t k);
M16 t_M16(M16 v, int32_t k);
int64_t t_late_struct(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, S16 f, S12 g);
/* The payload is x * 3 even when the tag is 0: 7 gives {1, 21} and -2 gives {0, -6}. */
Pair t_opt(int64_t x);
int t_printf(const char *format, ...);
/* types needs one letter per extra, matching its promoted type; a letter other than i, u or l
   reads a double. */
double t_vsum(const char *types, ...);
void t_dump(const void *p, int64_t n);
void t_sort(int64_t *base, int64_t n, int (*cmp)(const void *, const void *));
int64_t t_call_many(ManyFn cb);
S24 t_call_s24(S24 (*cb)(S24, int32_t), S24 v);
D16 t_call_d16(D16 (*cb)(D16), D16 v);
M16 t_call_m16(M16 (*cb)(int8_t, M16), M16 v);
float t_call_f32(float (*cb)(float, double, uint16_t), float a, double b);
/* Waits for the thread to end before returning. A thread that can't be started gives -1, which a
   callback may also return. */
int64_t t_thread_call(int64_t (*cb)(int64_t), int64_t arg);
int64_t t_stack_use(void);
void t_sleep_ms(int64_t ms);
/* The release flag is never cleared, so once t_unblock has run, later calls return without
   waiting. */
void t_block(void);
void t_unblock(void);
int64_t t_blocked(void);
void t_heap_free(void *p);
int64_t t_add(int64_t a, int64_t b);

#ifdef __cplusplus
}
#endif
