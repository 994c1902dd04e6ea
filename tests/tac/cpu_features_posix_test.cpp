// The host's feature word against what the kernel reports in /proc/cpuinfo and what the
// compiler's own __builtin_cpu_supports says.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "host_tools.h"
#include "tac/cpu_features.h"

namespace {

TEST(TacCpuFeatures, HostMatchesTheKernelAndTheCompiler) {
#if !defined(__x86_64__)
    EXPECT_EQ(tac_host_cpu_features(), 0u);
    GTEST_SKIP() << "the feature word has x86-64 bits only";
#else
    std::string info = read_whole_file("/proc/cpuinfo");
    size_t at = info.find("\nflags\t");
    if (info == "<cannot open>" || at == std::string::npos) GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    std::istringstream line(info.substr(info.find(':', at) + 1, info.find('\n', at + 1) - info.find(':', at) - 1));
    std::set<std::string> flags;
    for (std::string w; line >> w;) flags.insert(w);

    u64 f = tac_host_cpu_features();
    const std::pair<u64, const char *> kernel[] = {
        {CPU_AES, "aes"},        {CPU_CLMUL, "pclmulqdq"}, {CPU_SHA, "sha_ni"}, {CPU_SSE41, "sse4_1"},
        {CPU_SSE42, "sse4_2"},   {CPU_AVX2, "avx2"},       {CPU_CRC32, "sse4_2"}, {CPU_RDRAND, "rdrand"},
        {CPU_RDSEED, "rdseed"},
    };
    for (auto [bit, flag] : kernel) EXPECT_EQ((f & bit) != 0, flags.count(flag) == 1) << flag;
    __builtin_cpu_init();
    EXPECT_EQ((f & CPU_AES) != 0, __builtin_cpu_supports("aes") != 0);
    EXPECT_EQ((f & CPU_CLMUL) != 0, __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ((f & CPU_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ((f & CPU_SSE42) != 0, __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ((f & CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(f & ~u64(0x3FF), 0u);
    EXPECT_EQ(f & CPU_NEON, 0u);
#endif
}

}  // namespace
