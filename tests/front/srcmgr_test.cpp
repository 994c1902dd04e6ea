/*
 * Checks how the source manager splits registered texts into lines and finds files by path. Each
 * test gets a new arena and a manager made from it, and destroying the arena is the only cleanup.
 * An index returned by add is the key to what follows: tests read the file's record with it, ask
 * for its path, or fetch single lines through the fixture's helper, which turns a null result into
 * "<null>".
 */
#include "front/srcmgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class SrcMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = vesk_arena_create(0);
        sm = vesk_srcmgr_create(arena);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override { vesk_arena_destroy(arena); }

    // The line as a string, or "<null>".
    std::string line(u32 index, u32 n) {
        // Starts non-zero so that a line returned without its length being written can't pass as
        // an empty one.
        u64 len = 99;
        const char *p = vesk_srcmgr_get_line(sm, index, n, &len);
        return p ? std::string(p, len) : "<null>";
    }

    Arena *arena = nullptr;
    SrcMgr *sm = nullptr;
};

TEST_F(SrcMgrTest, Lines) {
    struct Case {
        std::string text;
        u32 line_count;
        std::vector<std::string> lines;  // 1-based lines, then one past the last
    } cases[] = {
        {"a\r\nb", 2, {"a", "b", "<null>"}},
        {"\xEF\xBB\xBFx\ny", 2, {"x", "y", "<null>"}},
        {"\xEF\xBB\xBF", 1, {"", "<null>"}},
        {"\xEF\xBB", 1, {"\xEF\xBB", "<null>"}},  // not a whole mark
        {"", 1, {"", "<null>"}},
        {"a\n", 2, {"a", "", "<null>"}},
        {"\n\n", 3, {"", "", "", "<null>"}},
        {"a\r\r\n\rb\r", 2, {"a", "\rb", "<null>"}},
        {"tail\r", 1, {"tail", "<null>"}},
    };
    // The count is the number of '\n' bytes plus one, so an empty text has one line. Carriage
    // returns are dropped only at a line's end: "a\r\r\n\rb\r" gives "a" and "\rb", whose leading
    // one stays.
    for (const Case &c : cases) {
        u32 i = vesk_srcmgr_add(sm, "f.vesk", c.text.data(), c.text.size());
        ASSERT_NE(i, u32(-1));
        EXPECT_EQ(sm->files[i].line_count, c.line_count) << testing::PrintToString(c.text);
        for (size_t n = 0; n < c.lines.size(); n++)
            EXPECT_EQ(line(i, u32(n + 1)), c.lines[n]) << testing::PrintToString(c.text) << " line "
                                                      << n + 1;
        EXPECT_EQ(line(i, 0), "<null>");
    }
    // The count is one past the last index, since every case was added to this same manager.
    EXPECT_EQ(line(sm->count, 1), "<null>");
    EXPECT_EQ(vesk_srcmgr_get_line(nullptr, 0, 1, nullptr), nullptr);
}

TEST_F(SrcMgrTest, LongFileGrowsItsLineTable) {
    std::string text;
    for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i + 1) + (i % 2 ? "\r\n" : "\n");
    u32 i = vesk_srcmgr_add(sm, "long.vesk", text.data(), text.size());
    EXPECT_EQ(sm->files[i].line_count, 5001u);
    for (u32 n = 1; n <= 5000; n++) ASSERT_EQ(line(i, n), "line " + std::to_string(n));
    EXPECT_EQ(line(i, 5001), "");
    EXPECT_EQ(line(i, 5002), "<null>");
}

TEST_F(SrcMgrTest, RegistrationFindAndPath) {
    EXPECT_EQ(vesk_srcmgr_find(sm, "a.vesk"), -1);
    EXPECT_EQ(vesk_srcmgr_add(sm, nullptr, "x", 1), 0u);
    EXPECT_EQ(vesk_srcmgr_add(sm, "a.vesk", "a", 1), 1u);
    EXPECT_EQ(vesk_srcmgr_add(sm, "a.vesk", "again", 5), 2u);  // not de-duplicated
    EXPECT_EQ(vesk_srcmgr_add(sm, "A.vesk", "b", 1), 3u);
    // With two equal paths, the first one registered wins.
    EXPECT_EQ(vesk_srcmgr_find(sm, "a.vesk"), 1);
    EXPECT_EQ(vesk_srcmgr_find(sm, "A.vesk"), 3);
    EXPECT_EQ(vesk_srcmgr_find(sm, "./a.vesk"), -1);  // byte for byte
    EXPECT_EQ(vesk_srcmgr_find(sm, nullptr), -1);
    EXPECT_EQ(vesk_srcmgr_path(sm, 0), nullptr);
    EXPECT_STREQ(vesk_srcmgr_path(sm, 3), "A.vesk");
    EXPECT_EQ(vesk_srcmgr_path(sm, 4), nullptr);

    // Four files are in already, so this fills slots 4 to 255. The next add must fail and leave
    // the count alone.
    for (u32 n = sm->count; n < kSrcMgrMaxFiles; n++)
        ASSERT_EQ(vesk_srcmgr_add(sm, "more.vesk", "m", 1), n);
    EXPECT_EQ(vesk_srcmgr_add(sm, "last.vesk", "z", 1), u32(-1));
    EXPECT_EQ(sm->count, kSrcMgrMaxFiles);
    EXPECT_EQ(vesk_srcmgr_path(sm, 256), nullptr);
    EXPECT_EQ(vesk_srcmgr_find(sm, "last.vesk"), -1);
    EXPECT_EQ(line(255, 1), "m");

    EXPECT_EQ(vesk_srcmgr_add(nullptr, "a", "a", 1), u32(-1));
    EXPECT_EQ(vesk_srcmgr_path(nullptr, 0), nullptr);
    EXPECT_EQ(vesk_srcmgr_find(nullptr, "a"), -1);
    EXPECT_EQ(vesk_srcmgr_create(nullptr), nullptr);
}

TEST_F(SrcMgrTest, NullTextAndNoLineTable) {
    u32 i = vesk_srcmgr_add(sm, "empty.vesk", nullptr, 10);  // a null text has no bytes
    EXPECT_EQ(sm->files[i].len, 0u);
    EXPECT_EQ(line(i, 1), "");
    // A manager whose arena gives nothing still registers files, without lines.
    auto bare = std::make_unique<SrcMgr>();
    // This manager didn't go through create, so it has no arena to hold line starts.
    EXPECT_EQ(vesk_srcmgr_add(bare.get(), "f.vesk", "a\nb", 3), 0u);
    EXPECT_EQ(vesk_srcmgr_get_line(bare.get(), 0, 1, nullptr), nullptr);
    EXPECT_STREQ(vesk_srcmgr_path(bare.get(), 0), "f.vesk");
}
