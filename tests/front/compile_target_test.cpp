/*
 * Sets the compile target and program name through the setters and checks what the getters report,
 * both kept between calls.
 */
#include "front/compile_target.h"

#include <gtest/gtest.h>

#include <cstring>

#include "front/targets.h"

TEST(CompileTarget, TargetNameFollowsTheLastSetting) {
    struct Case {
        i32 target;
        const char *name;
    } cases[] = {
        {TARGET_ORVO, "orvo"}, {TARGET_WIN64, "win64"}, {TARGET_LINUX_ARM64, "linux-arm64"},
        {TARGET_UEFI, "uefi"}, {7, "unknown"},          {TARGET_UNKNOWN, "unknown"},
    };
    for (const Case &c : cases) {
        vesk_comptime_set_target(c.target);
        EXPECT_STREQ(vesk_ct_target(), c.name) << c.target;
    }
    vesk_comptime_set_target(kHostTarget);
}

TEST(CompileTarget, ProgramNameIsBorrowedAndNullMeansEmpty) {
    static const char name[] = "hello-world";
    u32 len = 99;
    vesk_comptime_set_program(name, 5);
    // Compares addresses, so the name must come back uncopied; its length is the 5 passed in, not
    // the text's full 11.
    EXPECT_EQ(vesk_ct_program(&len), name);
    EXPECT_EQ(len, 5u);
    vesk_comptime_set_program(nullptr, 7);
    EXPECT_STREQ(vesk_ct_program(&len), "");
    EXPECT_EQ(len, 0u);
}
