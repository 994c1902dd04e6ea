/*
 * Checks the target name table and two questions about a library name: whether it is a platform
 * library, and which targets it belongs to. The second answer is a mask with one bit per target
 * id, and 0 means no target. Both library functions take a pointer and a length, so the tables
 * pass strlen and separate checks pass other lengths.
 */
#include "front/targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Targets, NamesAndNumbers) {
    const char *listing[] = {"win64", "linux", "linux-arm64", "macos", "macos-arm64", "orvo", "uefi"};
    ASSERT_EQ(vesk_target_count(), 7u);
    for (u32 i = 0; i < 7; i++) {
        // A position in the listing is not an id: "orvo" stands at position 5 but has id 0. The
        // loop therefore goes from name to id and back.
        EXPECT_STREQ(vesk_target_name_at(i), listing[i]);
        TargetId id = vesk_target_from_name(listing[i]);
        EXPECT_STREQ(vesk_target_name(id), listing[i]);
    }
    EXPECT_STREQ(vesk_target_name_at(7), "unknown");
    EXPECT_STREQ(vesk_target_name_at(0), "win64");
    EXPECT_STREQ(vesk_target_name(0), "orvo");
    EXPECT_STREQ(vesk_target_name(TARGET_LINUX), "linux");
    EXPECT_STREQ(vesk_target_name(7), "unknown");
    EXPECT_STREQ(vesk_target_name(-1), "unknown");
    EXPECT_EQ(vesk_target_from_name("orvo"), 0);
    EXPECT_EQ(vesk_target_from_name("macos-arm64"), 4);
    EXPECT_EQ(vesk_target_from_name("uefi"), 6);
    // Names match whole and with case, so a prefix such as "macos-arm" finds nothing.
    for (const char *bad : {"Win64", "", "linux ", "macos-arm", "unknown"}) {
        EXPECT_EQ(vesk_target_from_name(bad), TARGET_UNKNOWN) << bad;
    }
}

TEST(Targets, PlatformLibraries) {
    struct Case {
        const char *name;
        bool platform;
    } cases[] = {
        {"Kernel32", true},
        {"KERNEL32.DLL", true},
        {"libfoo.so.1", true},
        {"libfoo.so", true},
        {"c:\\lib\\x", true},
        {"sqlite3", false},
        {"__ct__", false},
        {"__", false},
        {"__x/y.dll", false},
        {"GL", false},
        {"libGL", true},
        {"LIBGL", true},
        {"xinput9_1_0", true},
        {"orvogfx", true},
        {"kernel", false},
        {"kernel32x", false},
        {"", false},
        {"_", false},
        {"lib/foo", true},
        {"a:b", true},
        {"foo.Dylib", true},
        {"foo.SVO", true},
        {".so", true},
        {"so", false},
        {"Metal.framework", true},
        {"libfoo.SO.1", false},  // ".so." is matched with case
        {"libfoo.sox", false},
    };
    // A separator or a known extension is enough for an unknown name, but a leading "__" outranks
    // both, as "__x/y.dll" shows. Known base names ignore case and must match whole.
    for (const Case &c : cases) {
        EXPECT_EQ(vesk_link_is_platform_library(c.name, u32(std::strlen(c.name))), c.platform) << c.name;
    }
    // Only len bytes count: a prefix of a longer text, and a text with a NUL in it.
    EXPECT_TRUE(vesk_link_is_platform_library("user32.lib", 6));
    EXPECT_FALSE(vesk_link_is_platform_library("user32", 5));
    // The explicit 9 keeps the bytes after the NUL. All nine include a slash, which makes a path;
    // the first seven are "user32" plus a NUL, which is not the known name.
    std::string with_nul("user32\0/x", 9);
    EXPECT_TRUE(vesk_link_is_platform_library(with_nul.data(), 9));
    EXPECT_FALSE(vesk_link_is_platform_library(with_nul.data(), 7));
    EXPECT_FALSE(vesk_link_is_platform_library(nullptr, 0));
}

// Whose platform a system library is: its base name says, its file's extension overrides it,
// and a library of the program's own is nobody's.
TEST(Targets, PlatformLibraryTargets) {
    // TARGET_ORVO is 0, so its mask is 1 and stays distinct from the empty mask.
    const u32 windows = 1u << TARGET_WIN64, linux_ = 1u << TARGET_LINUX | 1u << TARGET_LINUX_ARM64,
              macos = 1u << TARGET_MACOS | 1u << TARGET_MACOS_ARM64, orvo = 1u << TARGET_ORVO;
    struct Case {
        const char *name;
        u32 targets;
    } cases[] = {
        {"kernel32", windows},        {"KERNEL32.DLL", windows},      {"C:\\Windows\\user32.dll", windows},
        {"libc.so.6", linux_},        {"libm.so", linux_},            {"/lib/x86_64-linux-gnu/libc.so.6", linux_},
        {"libc", linux_ | macos},     {"libpthread", linux_ | macos}, {"librt", linux_},
        {"libasound.so.2", linux_},   {"libSystem.B.dylib", macos},   {"/usr/lib/libSystem.B.dylib", macos},
        {"libc.dylib", macos},        {"libobjc", macos},             {"orvowm", orvo},
        {"orvokernel.svo", orvo},     {"kernel32.so", linux_},        {"libfoo.so.1", 0},
        {"sqlite3", 0},               {"veskrt100", 0},               {"__ct__", 0},
        {"kernel32x", 0},             {"", 0},
    };
    // "libc" alone fits Linux and macOS, while "libc.dylib" narrows it to macOS. "libfoo.so.1"
    // gets 0 here although the test above counts it as a platform library: its base name is not a
    // known one.
    for (const Case &c : cases)
        EXPECT_EQ(vesk_platform_library_targets(c.name, u32(std::strlen(c.name))), c.targets) << c.name;
}
