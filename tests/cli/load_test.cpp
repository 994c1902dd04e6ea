// Where the command line finds its installation, and the small argument readers.
#include "cli/cli.h"
#include "cli/load.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scratch.h"

namespace {

std::string home_of(const char *exe, u64 cap = 1024) {
    char out[1024];
    if (!home_of_exe(exe, out, cap)) return "<no room>";
    return out;
}

TEST(Home, DirectoryOfTheProgram) {
    struct Case {
        const char *exe, *home;
    } cases[] = {
        {"/opt/vesk/bin/vesk", "/opt/vesk/bin"},
        {"C:\\Tools\\vesk\\vesk.exe", "C:\\Tools\\vesk"},
        {"C:/Tools\\vesk.exe", "C:/Tools"},  // the last separator of either kind
        {"dir/sub\\vesk", "dir/sub"},
        {"vesk", ""},                      // no separator: no home
        {"/vesk", ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(home_of(c.exe), c.home) << c.exe;
    EXPECT_EQ(home_of("/ab/vesk", 3), "<no room>");  // "/ab" and its NUL need 4 bytes
    EXPECT_EQ(home_of("/ab/vesk", 4), "/ab");
}

TEST(Home, OfThisProgram) {
    char exe[1024];
    ASSERT_TRUE(vesk_exe_path(exe, sizeof exe));
    EXPECT_EQ(std::string(vesk_home()), home_of(exe));
    ASSERT_NE(home_stdlib(), nullptr);
    char want[1100];
    ASSERT_TRUE(stdlib_of_home(vesk_home(), want, sizeof want));
    EXPECT_STREQ(home_stdlib(), want);
    EXPECT_EQ(home_stdlib(), home_stdlib());  // worked out once
}

void put_file(const std::string &path) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs("fn placeholder() {}\n", f);
    std::fclose(f);
}

// A home three levels below a top directory: home/stdlib or top/stdlib may hold io.vesk.
TEST(Home, InstalledStandardLibrary) {
    struct Case {
        bool near_dir, near_io, far_io;  // home/stdlib exists, home/stdlib/io.vesk, top/stdlib/io.vesk
        bool want_far;
    } cases[] = {
        {false, false, false, false},  // neither: home/stdlib all the same
        {true, true, false, false},
        {true, true, true, false},     // both: the one beside the program
        {false, false, true, true},    // only the one three levels up
        {true, false, true, true},     // an empty stdlib beside the program does not count
    };
    for (const Case &c : cases) {
        ScratchDir top;
        ASSERT_FALSE(top.path.empty());
        std::string home = top / "a";
        ASSERT_TRUE(vesk_mkdir(home.c_str()));
        home += kScratchSep + std::string("b");
        ASSERT_TRUE(vesk_mkdir(home.c_str()));
        home += kScratchSep + std::string("bin");
        ASSERT_TRUE(vesk_mkdir(home.c_str()));
        std::string near_dir = home + kScratchSep + "stdlib";
        if (c.near_dir) {
            ASSERT_TRUE(vesk_mkdir(near_dir.c_str()));
        }
        if (c.near_io) put_file(near_dir + kScratchSep + "io.vesk");
        if (c.far_io) {
            ASSERT_TRUE(vesk_mkdir((top / "stdlib").c_str()));
            put_file(top / "stdlib" + kScratchSep + "io.vesk");
        }
        char got[1100];
        ASSERT_TRUE(stdlib_of_home(home.c_str(), got, sizeof got));
        std::string want = home + (c.want_far ? "/../../../stdlib" : "/stdlib");
        EXPECT_EQ(std::string(got), want) << c.near_dir << c.near_io << c.far_io;
        EXPECT_FALSE(stdlib_of_home(home.c_str(), got, want.size()));
        EXPECT_TRUE(stdlib_of_home(home.c_str(), got, want.size() + 1));
    }
}

TEST(Args, ParseCount) {
    struct Case {
        const char *text;
        bool ok;
        u32 value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"4294967295", true, 4294967295u},
        {"000000000000000000007", true, 7},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
    };
    for (const Case &c : cases) {
        u32 v = 12345;
        EXPECT_EQ(parse_count(c.text, &v), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v, c.ok ? c.value : 12345u) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
