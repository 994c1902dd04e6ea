// The host's features from CPUID; XGETBV runs only when CPUID says the operating system
// enabled it (OSXSAVE), since it faults otherwise. On Linux a feature counts only when the
// kernel's flags list it too: the kernel withholds what it knows to be unreliable on the
// processor (rdseed on some AMD parts answers, but not soundly), and what it disabled.
#include "tac/cpu_features.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

#if defined(__linux__)
#include <cstdlib>

#include "front/platform.h"
#endif

namespace {

u64 cpuid_features() {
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

#if defined(__linux__)
// All features when the kernel's list cannot be read, so that nothing is taken away on a guess.
u64 kernel_features() {
    char *text = nullptr;
    u64 len = 0;
    if (vesk_read_regular("/proc/cpuinfo", 64ull << 20, false, &text, &len) != VESK_READ_OK) return ~u64(0);
    u64 f = tac_cpu_listed_features(text, len);
    std::free(text);
    return f;
}
#endif

}  // namespace

u64 tac_host_cpu_features() {
#if defined(__linux__)
    // The kernel's view of this processor does not change while the program runs.
    static const u64 word = cpuid_features() & kernel_features();
#else
    static const u64 word = cpuid_features();
#endif
    return word;
}

#else

u64 tac_host_cpu_features() { return 0; }

#endif

u64 tac_cpu_listed_features(const char *cpuinfo, u64 len) {
    static const struct {
        u64 bit;
        const char *flag;
    } kFlags[] = {{CPU_AES, "aes"},      {CPU_CLMUL, "pclmulqdq"}, {CPU_SHA, "sha_ni"},
                  {CPU_SSE41, "sse4_1"}, {CPU_SSE42, "sse4_2"},    {CPU_AVX2, "avx2"},
                  {CPU_CRC32, "sse4_2"}, {CPU_RDRAND, "rdrand"},   {CPU_RDSEED, "rdseed"}};
    const char *end = cpuinfo + len, *line = cpuinfo;
    while (line < end && !(u64(end - line) >= 5 && std::memcmp(line, "flags", 5) == 0)) {
        const char *nl = static_cast<const char *>(std::memchr(line, '\n', u64(end - line)));
        line = nl ? nl + 1 : end;
    }
    const char *stop = line < end ? static_cast<const char *>(std::memchr(line, '\n', u64(end - line))) : nullptr;
    if (!stop) stop = end;
    const char *colon = line < end ? static_cast<const char *>(std::memchr(line, ':', u64(stop - line))) : nullptr;
    if (!colon) return ~u64(0);
    u64 f = 0;
    for (const char *w = colon + 1; w < stop;) {
        while (w < stop && (*w == ' ' || *w == '\t')) w++;
        const char *e = w;
        while (e < stop && *e != ' ' && *e != '\t') e++;
        for (const auto &k : kFlags)
            if (std::strlen(k.flag) == u64(e - w) && std::memcmp(k.flag, w, u64(e - w)) == 0) f |= k.bit;
        w = e;
    }
    return f;
}
