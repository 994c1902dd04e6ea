// Where the command line finds its installation, and the small argument readers.
#include "cli/cli.h"
#include "cli/load.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// A home three levels below a top directory, in a prefix: home/stdlib, prefix/share/vesk/stdlib
// (an installation) or top/stdlib (a checkout's build tree) may hold io.vesk.
TEST(Home, InstalledStandardLibrary) {
    enum Want { kNear, kInstalled, kFar };
    struct Case {
        bool near_dir, near_io, installed_io, far_io;  // home/stdlib exists, and which io.vesk do
        Want want;
    } cases[] = {
        {false, false, false, false, kNear},  // none: home/stdlib all the same
        {true, true, false, false, kNear},
        {true, true, true, true, kNear},      // all: the one beside the program
        {false, false, true, true, kInstalled},  // an installation before a checkout's tree
        {false, false, true, false, kInstalled},
        {false, false, false, true, kFar},    // only the one three levels up
        {true, false, false, true, kFar},     // an empty stdlib beside the program does not count
        {true, false, true, false, kInstalled},
    };
    for (const Case &c : cases) {
        ScratchDir top;
        ASSERT_FALSE(top.path.empty());
        std::string prefix = top / "a";
        ASSERT_TRUE(vesk_mkdir(prefix.c_str()));
        prefix += kScratchSep + std::string("b");
        ASSERT_TRUE(vesk_mkdir(prefix.c_str()));
        std::string home = prefix + kScratchSep + "bin";
        ASSERT_TRUE(vesk_mkdir(home.c_str()));
        std::string near_dir = home + kScratchSep + "stdlib";
        if (c.near_dir) {
            ASSERT_TRUE(vesk_mkdir(near_dir.c_str()));
        }
        if (c.near_io) put_file(near_dir + kScratchSep + "io.vesk");
        if (c.installed_io) {
            std::string dir = prefix;
            for (const char *part : {"share", "vesk", "stdlib"}) {
                dir += kScratchSep + std::string(part);
                ASSERT_TRUE(vesk_mkdir(dir.c_str()));
            }
            put_file(dir + kScratchSep + "io.vesk");
        }
        if (c.far_io) {
            ASSERT_TRUE(vesk_mkdir((top / "stdlib").c_str()));
            put_file(top / "stdlib" + kScratchSep + "io.vesk");
        }
        char got[1100];
        ASSERT_TRUE(stdlib_of_home(home.c_str(), got, sizeof got));
        std::string want = c.want == kNear ? home + "/stdlib"
                           : c.want == kFar ? home + "/../../../stdlib"
                                            : prefix + "/share/vesk/stdlib";
        EXPECT_EQ(std::string(got), want) << c.near_dir << c.near_io << c.installed_io << c.far_io;
        EXPECT_FALSE(stdlib_of_home(home.c_str(), got, want.size()));
        EXPECT_TRUE(stdlib_of_home(home.c_str(), got, want.size() + 1));
    }
}

// An installation's data beside the program's directory, whatever that directory is called.
TEST(Home, InstalledData) {
    struct Case {
        const char *home, *data;
    } cases[] = {
        {"/usr/local/bin", "/usr/local/share/vesk"},
        {"/opt/vesk/tools", "/opt/vesk/share/vesk"},
        {"C:\\Vesk\\bin", "C:\\Vesk/share/vesk"},
        {"/bin", "/share/vesk"},
        {"bin", "bin/../share/vesk"},  // no separator: the directory above it all the same
    };
    for (const Case &c : cases) {
        char got[64];
        ASSERT_TRUE(installed_data_of_home(c.home, got, sizeof got)) << c.home;
        EXPECT_STREQ(got, c.data) << c.home;
        EXPECT_FALSE(installed_data_of_home(c.home, got, u64(std::strlen(c.data)))) << c.home;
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
