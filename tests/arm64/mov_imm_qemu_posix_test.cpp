// emit_mov_imm's words run under qemu-aarch64: thousands of random values (drawn with whole
// 16-bit pieces of zeros and ones, so that every form is reached) and the edges, each loaded into
// x0, x9 or x17 and returned, give the value back. Skips when the cross compiler or qemu is
// missing. (That each takes the fewest words is shown in encode_test.cpp.)
#include <gtest/gtest.h>

#include <random>

#include "arm64/encode.h"
#include "arm64/homes.h"
#include "asm/a64_qemu_harness.h"

TEST(A64MovImmQemu, ConstantsLoadTheirValue) {
    if (!a64_qemu::have_tools())
        GTEST_SKIP() << "aarch64-linux-gnu-gcc with libc6-dev-arm64-cross, or qemu-aarch64, is not installed";
    std::vector<u64> values = {0, 1, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x100000000, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                               ~u64(0), ~u64(1), ~u64(0xFFFF), 0xFFFF0000FFFF0000, 0x5555555555555555,
                               0x00FF00FF00FF00FF, 0x12345678, 0xFFFFFFFF12345678, 0x1234000000005678,
                               0x0123456789ABCDEF, 0xFFFF1234FFFF5678, 0xFFFFFFFFFFFF8000};
    std::mt19937_64 rng(59);
    while (values.size() < 4000) {
        u64 v = rng();
        for (u32 k = 0; k < 4; k++)
            if (rng() % 3 == 0) v = (v & ~(u64(0xFFFF) << (16 * k))) | ((rng() & 1) ? u64(0xFFFF) << (16 * k) : 0);
        if (rng() % 5 == 0) v = (v >> (rng() % 64)) * ((rng() & 1) ? 1 : ~u64(0));
        values.push_back(v);
    }
    std::vector<a64_qemu::Call> calls;
    const u32 regs[] = {0, 9, 17};
    for (size_t i = 0; i < values.size(); i++) {
        ABuf b{};
        u32 d = regs[i % 3];
        emit_mov_imm(&b, d, values[i]);
        if (d) emit32(&b, a_mov(0, d));
        emit32(&b, kA64Ret);
        calls.push_back({std::vector<u8>(b.bytes, b.bytes + b.len), 0, 0, {}});
        abuf_free(&b);
    }
    std::vector<std::string> lines;
    std::string failure;
    ASSERT_TRUE(a64_qemu::run_calls(calls, &lines, &failure)) << failure;
    ASSERT_EQ(lines.size(), values.size()) << failure;
    u32 bad = 0;
    for (size_t i = 0; i < values.size() && bad < 20; i++) {
        std::string want = a64_qemu::line_of(values[i], 0, 0).substr(0, 16);
        if (lines[i].substr(0, 16) != want) {
            ADD_FAILURE() << "value " << want << " in x" << regs[i % 3] << " came back as " << lines[i].substr(0, 16);
            bad++;
        }
    }
}
