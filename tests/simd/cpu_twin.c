/* The C twin of the cpu_has fixtures: the feature mask in the bit layout of "$cpu", from the
   compiler's own feature tests and, for what they cannot name, from CPUID. */
#include <cpuid.h>
#include <stdio.h>

int main(void) {
    unsigned a, b, c, d;
    unsigned long m = 0;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("aes")) m |= 1u << 0;
    if (__builtin_cpu_supports("pclmul")) m |= 1u << 1;
    if (__builtin_cpu_supports("sha")) m |= 1u << 2;
    if (__builtin_cpu_supports("sse4.1")) m |= 1u << 3;
    if (__builtin_cpu_supports("sse4.2")) m |= 1u << 4 | 1u << 7; /* crc32 is an SSE4.2 instruction */
    if (__builtin_cpu_supports("avx2")) m |= 1u << 5;
    /* neon (bit 6) is never present on x86-64 */
    if (__get_cpuid(1, &a, &b, &c, &d) && (c >> 30 & 1)) m |= 1u << 8;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b >> 18 & 1)) m |= 1u << 9;
    printf("%lu\n", m);
    return 0;
}
