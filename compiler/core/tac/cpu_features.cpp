// The host's features from CPUID; XGETBV runs only when CPUID says the operating system
// enabled it (OSXSAVE), since it faults otherwise.
#include "tac/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

u64 tac_host_cpu_features() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return 0;
    unsigned max_leaf = eax;
    __cpuid(1, eax, ebx, ecx, edx);
    unsigned ecx1 = ecx;
    auto bit = [](unsigned word, unsigned n) { return u64((word >> n) & 1); };
    u64 f = bit(ecx1, 25) << 0 | bit(ecx1, 1) << 1 | bit(ecx1, 19) << 3 | bit(ecx1, 20) << 4 | bit(ecx1, 20) << 7 |
            bit(ecx1, 30) << 8;
    if (max_leaf < 7) return f;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    unsigned ebx7 = ebx;
    f |= bit(ebx7, 29) << 2 | bit(ebx7, 18) << 9;
    if (bit(ecx1, 27) && bit(ecx1, 28) && bit(ebx7, 5)) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) == 6) f |= CPU_AVX2;
    }
    return f;
}

#else

u64 tac_host_cpu_features() { return 0; }

#endif
