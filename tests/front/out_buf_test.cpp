#include "front/out_buf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void collect(void *user, const char *bytes, u64 len) { static_cast<std::string *>(user)->append(bytes, len); }

// Pieces of every length the short path copies, and a few past it, each in a heap block of
// exactly its size (so a read outside it is caught), written until the block has been handed
// on several times at shifting offsets.
TEST(OutBuf, PiecesOfEveryLengthArriveWhole) {
    std::vector<std::unique_ptr<char[]>> pieces;
    for (u32 len = 0; len <= 40; len++) {
        pieces.emplace_back(new char[len ? len : 1]);
        for (u32 i = 0; i < len; i++) pieces.back()[i] = char('a' + (len * 7 + i) % 26);
    }
    std::string got, want;
    auto ob = std::make_unique<OutBuf>();
    ob_open_spill(ob.get(), collect, &got);
    for (u32 round = 0; want.size() < 3 * u64(kOutBufBlock); round++) {
        for (u32 len = 0; len <= 40; len++) {
            u32 n = (len + round) % 41;
            ob_put(ob.get(), pieces[n].get(), n);
            want.append(pieces[n].get(), n);
        }
    }
    ob_flush(ob.get());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST(OutBuf, BlanksOfAnyCount) {
    std::string got, want;
    auto ob = std::make_unique<OutBuf>();
    ob_open_spill(ob.get(), collect, &got);
    for (u64 n : {0ull, 1ull, 2ull, 15ull, 16ull, 17ull, 31ull, 32ull, 33ull, 63ull, 64ull, 65ull, 200ull}) {
        ob_spaces(ob.get(), n);
        ob_putc(ob.get(), '|');
        want += std::string(n, ' ') + "|";
    }
    ob_flush(ob.get());
    EXPECT_EQ(got, want);
}

}  // namespace
