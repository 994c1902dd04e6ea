// The processor-feature word: which optional instruction sets the running processor has.
#pragma once

#include "front/base.h"

// Bits of the feature word; all other bits are 0.
enum CpuFeature : u64 {
    CPU_AES = u64(1) << 0,
    CPU_CLMUL = u64(1) << 1,
    CPU_SHA = u64(1) << 2,
    CPU_SSE41 = u64(1) << 3,
    CPU_SSE42 = u64(1) << 4,
    CPU_AVX2 = u64(1) << 5,
    CPU_NEON = u64(1) << 6,
    CPU_CRC32 = u64(1) << 7,
    CPU_RDRAND = u64(1) << 8,
    CPU_RDSEED = u64(1) << 9,
};

// The feature word of the processor the compiler runs on (the virtual machine answers
// cpu_features with it): x86-64 bits from CPUID leaves 0, 1 and 7 and, when the operating
// system saves extended state, XCR0; on Linux only those the kernel's flags in /proc/cpuinfo
// list as well. Worked out once. 0 on other processors.
u64 tac_host_cpu_features();
// The features the first "flags" line of a /proc/cpuinfo text lists (each flag a whole word:
// "aes", "pclmulqdq", "sha_ni", "sse4_1", "sse4_2" for both sse42 and crc32, "avx2", "rdrand",
// "rdseed"); every bit when the text has no such line.
u64 tac_cpu_listed_features(const char *cpuinfo, u64 len);
