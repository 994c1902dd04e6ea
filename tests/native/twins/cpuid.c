/* The C twin of cpuid.tac: the words the listing's cpuid instructions give, from the
 * processor's own CPUID and XGETBV (the leaf and register pairs whose values never depend on
 * the core the program runs on). */
#include <cpuid.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

static void put_hex(uint64_t v) { printf("0x%016" PRIx64 "\n", v); }

int main(void) {
    unsigned a, b, c, d;
    __cpuid_count(0, 0, a, b, c, d);
    put_hex((uint64_t)b << 32 | a);
    __cpuid_count(1, 0, a, b, c, d);
    put_hex((uint64_t)d << 32 | c);
    put_hex((uint64_t)d << 32 | d);
    __cpuid_count(7, 0, a, b, c, d);
    put_hex((uint64_t)b << 32 | a);
    put_hex((uint64_t)d << 32 | c);
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    put_hex((uint64_t)hi << 32 | lo);
    return 0;
}
