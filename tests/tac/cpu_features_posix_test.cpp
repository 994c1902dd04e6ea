// The host's feature word against what the kernel reports in /proc/cpuinfo and what the
// compiler's own __builtin_cpu_supports says.
#include <gtest/gtest.h>

#include <cstring>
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
    // The compiler asks the processor alone: a feature the kernel withholds it may still see.
    __builtin_cpu_init();
    EXPECT_EQ((f & CPU_AES) != 0, __builtin_cpu_supports("aes") != 0 && flags.count("aes"));
    EXPECT_EQ((f & CPU_CLMUL) != 0, __builtin_cpu_supports("pclmul") != 0 && flags.count("pclmulqdq"));
    EXPECT_EQ((f & CPU_SSE41) != 0, __builtin_cpu_supports("sse4.1") != 0 && flags.count("sse4_1"));
    EXPECT_EQ((f & CPU_SSE42) != 0, __builtin_cpu_supports("sse4.2") != 0 && flags.count("sse4_2"));
    EXPECT_EQ((f & CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0 && flags.count("avx2"));
    EXPECT_EQ(f & ~u64(0x3FF), 0u);
    EXPECT_EQ(f & CPU_NEON, 0u);
#endif
}

// A kernel that withholds a feature the processor answers for (rdseed on some AMD parts) takes
// it away; the first flags line counts, each flag a whole word; without a flags line nothing
// is taken away.
TEST(TacCpuFeatures, KernelFlagsWithholdWhatTheyLeaveOut) {
    const struct {
        const char *text;
        u64 want;
    } cases[] = {
        {"processor\t: 0\nflags\t\t: fpu sse4_1 sse4_2 aes pclmulqdq rdrand avx2 sha_ni\n",
         CPU_SSE41 | CPU_SSE42 | CPU_CRC32 | CPU_AES | CPU_CLMUL | CPU_RDRAND | CPU_AVX2 | CPU_SHA},
        {"flags\t\t: rdseed rdrand\nflags\t\t: aes\n", CPU_RDSEED | CPU_RDRAND},
        {"vmx flags\t: ept\nflags\t\t: sse4_2x aesni avx2\n", CPU_AVX2},
        {"flags\t\t: avx2", CPU_AVX2},
        {"flags\n: aes\n", ~u64(0)},
        {"model name\t: none\n", ~u64(0)},
        {"", ~u64(0)},
    };
    for (const auto &c : cases) EXPECT_EQ(tac_cpu_listed_features(c.text, std::strlen(c.text)), c.want) << c.text;
}

}  // namespace
