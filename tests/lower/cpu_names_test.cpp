// The CPU feature names @cpu_has accepts: every name of the table gives its bit, and a name
// that differs in case, length or one letter gives none.
#include <gtest/gtest.h>

#include <cstring>

#include "lower/vec.h"

TEST(CpuFeatureNames, EveryNameGivesItsBitAndNearMissesNone) {
    const char *names[] = {"aes", "clmul", "sha", "sse41", "sse42", "avx2", "neon", "crc32", "rdrand", "rdseed"};
    for (i32 bit = 0; bit < 10; bit++) {
        EXPECT_EQ(vesk_cpu_feature_by_name(names[bit], u32(std::strlen(names[bit]))), bit) << names[bit];
        EXPECT_STREQ(vesk_cpu_feature_name(u32(bit)), names[bit]);
    }
    const char *misses[] = {"AVX2", "avx", "avx22", "Aes", "sse4", "sse412", "rdran", "", "neon "};
    for (const char *m : misses) EXPECT_EQ(vesk_cpu_feature_by_name(m, u32(std::strlen(m))), -1) << '"' << m << '"';
    // The length decides, not a terminator: a prefix of a longer text is no name.
    EXPECT_EQ(vesk_cpu_feature_by_name("avx2x", 4), 5);
    EXPECT_EQ(vesk_cpu_feature_by_name("sha", 2), -1);
}
