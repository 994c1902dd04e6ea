/*
 * Checks path comparison and in-place path normalization as tables of inputs with one expected
 * result per rule set. Passing the rules explicitly lets both the Windows and the POSIX behavior
 * be tested on one host; a few calls without rules cover the host's own. The limit tests pin down
 * when normalization refuses, and that a refused path stays as it was.
 */
#include "front/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static const PathRules W = PATH_RULES_WINDOWS;
static const PathRules P = PATH_RULES_POSIX;

TEST(PathSame, BothRuleSets) {
    struct Case {
        const char *a, *b;
        bool windows, posix;
    } cases[] = {
        {"C:\\Src\\", "c:/src", true, false},
        {"a", "a/", true, true},
        {"a", "a//", true, true},
        {"a", "a\\", true, false},
        {"a/b", "a/c", false, false},
        {"a/b", "A/B", true, false},
        {"a\\b", "a/b", true, false},
        {"/", "\\", true, false},
        {"/", "//", true, true},
        {"/", "", false, false},
        {"", "", true, true},
        {"a/./b", "a/b", false, false},      // no segment resolution
        {"\xC3\x89", "\xC3\xA9", false, false},  // bytes above 0x7F compare exactly
        {"ab", "abc", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vesk_path_same_rules(c.a, c.b, W), c.windows) << c.a << " vs " << c.b;
        // The swapped arguments must give the same answer, since equality has to be symmetric.
        EXPECT_EQ(vesk_path_same_rules(c.b, c.a, W), c.windows) << c.b << " vs " << c.a;
        EXPECT_EQ(vesk_path_same_rules(c.a, c.b, P), c.posix) << c.a << " vs " << c.b;
        EXPECT_EQ(vesk_path_same_rules(c.b, c.a, P), c.posix) << c.b << " vs " << c.a;
    }
    for (PathRules r : {W, P}) {
        EXPECT_TRUE(vesk_path_same_rules(nullptr, nullptr, r));
        EXPECT_FALSE(vesk_path_same_rules(nullptr, "a", r));
        EXPECT_FALSE(vesk_path_same_rules("a", nullptr, r));
    }
    // The host's own rules.
#if defined(_WIN32)
    EXPECT_TRUE(vesk_path_same("Lib", "lib"));
#else
    EXPECT_FALSE(vesk_path_same("Lib", "lib"));
#endif
    EXPECT_TRUE(vesk_path_same("lib", "lib/"));
}

// Returns the buffer whether or not the call succeeded, so a refused path comes back unchanged.
// The input with its NUL must fit in 1024 bytes, because strcpy does not check.
static std::string normalized(const char *in, PathRules rules, u64 cap = 1024) {
    char buf[1024];
    strcpy(buf, in);
    vesk_path_normalize_rules(buf, cap, rules);
    return buf;
}

TEST(PathNormalize, BothRuleSets) {
    struct Case {
        const char *in, *windows, *posix;
    } cases[] = {
        {"a/./b//c/", "a/b/c", "a/b/c"},
        {"a\\b\\..\\..\\..\\x", "..\\x", "a\\b\\..\\..\\..\\x"},
        {"C:\\..\\x", "C:\\..\\x", "C:\\..\\x"},
        {"C:/../x", "C:/../x", "x"},             // a drive only on Windows
        {"C:/../../x", "C:/../../x", "../x"},
        {"/a/..", "/", "/"},
        {"./", ".", "."},
        {"", ".", "."},
        {".", ".", "."},
        {"a/..", ".", "."},
        {"a/../..", "..", ".."},
        {"../a/..", "..", ".."},
        {"../../a", "../../a", "../../a"},
        {"/..", "/..", "/.."},
        {"a/.../b", "a/.../b", "a/.../b"},
        {"a\\b/c", "a\\b\\c", "a\\b/c"},         // Windows writes the first separator met
        {"a/b\\c", "a/b/c", "a/b\\c"},
        {"abc", "abc", "abc"},
        {"\\\\server\\share\\.\\x", "\\\\server\\share\\x", "\\\\server\\share\\.\\x"},
        {"//server/share/x/", "//server/share/x", "/server/share/x"},
        {"\\\\", "\\\\", "\\\\"},
        {"///a", "//a", "/a"},
        {"/", "/", "/"},
        {"\\", "\\", "\\"},
    };
    // With Windows rules a\b\..\..\..\x loses b and then a to the first two "..", and the third
    // stays because nothing is left to drop, giving ..\x. With POSIX rules a backslash is an
    // ordinary character, so the same text is a single segment and does not change.
    for (const Case &c : cases) {
        EXPECT_EQ(normalized(c.in, W), c.windows) << c.in;
        EXPECT_EQ(normalized(c.in, P), c.posix) << c.in;
    }
    char buf[64] = "a/./b";
    EXPECT_TRUE(vesk_path_normalize(buf, sizeof buf));
    EXPECT_STREQ(buf, "a/b");
}

TEST(PathNormalize, BufferAndLimits) {
    for (PathRules r : {W, P}) {
        // An empty path needs two bytes for "."; a 1-byte buffer is left alone.
        char one[1] = {0};
        EXPECT_FALSE(vesk_path_normalize_rules(one, 1, r));
        EXPECT_EQ(one[0], 0);
        char two[2] = {0, 'z'};
        EXPECT_TRUE(vesk_path_normalize_rules(two, 2, r));
        EXPECT_STREQ(two, ".");
        // A buffer without a NUL within its capacity is not read past.
        char full[4] = {'a', '/', '.', '/'};
        EXPECT_FALSE(vesk_path_normalize_rules(full, 4, r));
        EXPECT_EQ(std::string(full, 4), "a/./");
        EXPECT_FALSE(vesk_path_normalize_rules(nullptr, 10, r));
        // Shrinking results fit any buffer that held the input.
        char tight[6] = "a/./b";
        // The five characters and their NUL fill the buffer exactly, so this passes only if no
        // spare room is demanded.
        EXPECT_TRUE(vesk_path_normalize_rules(tight, 6, r));
        EXPECT_STREQ(tight, "a/b");

        // 1023 bytes are rewritten; 1024 bytes are left unchanged.
        std::string longest = "./" + std::string(1021, 'x');
        EXPECT_EQ(normalized(longest.c_str(), r), std::string(1021, 'x'));
        // Larger than the path needs, so the refusal comes from the path's length of 2 + 1022 =
        // 1024 bytes and not from the capacity.
        char big[1100];
        std::string too_long = "./" + std::string(1022, 'x');
        strcpy(big, too_long.c_str());
        EXPECT_FALSE(vesk_path_normalize_rules(big, sizeof big, r));
        EXPECT_EQ(std::string(big), too_long);

        // 256 segments are kept; a 257th leaves the path unchanged.
        std::string s256, s257;
        for (int i = 0; i < 256; i++) s256 += "a/";
        s257 = s256 + "b";
        // Normalization drops a trailing separator, so the expected text must not have one. s257
        // is built first because it needs that separator before its "b".
        s256.pop_back();
        EXPECT_EQ(normalized(s256.c_str(), r), s256);
        EXPECT_EQ(normalized(s257.c_str(), r), s257);
        // Dropped segments do not count against the limit.
        std::string undone = s256 + "/../b";
        // The ".." removes the last of the 256 segments and b takes its place, so 256 remain
        // although 258 were read. The expected text swaps the final "a" for "b" in the same way.
        EXPECT_EQ(normalized(undone.c_str(), r), s256.substr(0, s256.size() - 1) + "b");
    }
}
