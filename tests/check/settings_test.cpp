#include "check/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

// Each case starts from an empty table and records its arguments in order; the last one is
// judged.
TEST(BuildSettings, Recording) {
    struct Case {
        std::vector<const char *> before;
        const char *arg;
        const char *message;  // null when the argument is recorded
    } cases[] = {
        {{}, "DEBUG=1", nullptr},
        {{}, "net.PORT=80", nullptr},
        {{}, "_x=", nullptr},
        {{}, "name=a=b", nullptr},
        {{}, "DEBUG", "--set takes NAME=VALUE (or module.NAME=VALUE), not 'DEBUG'"},
        {{}, "=1", "--set =1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "1x=1", "--set 1x=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, ".x=1", "--set .x=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "m.=1", "--set m.=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "a.b.c=1", "--set a.b.c=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{}, "a-b=1", "--set a-b=1: NAME is a setting's name as declared, or module.NAME for another module's"},
        {{"X=1"}, "X=2", "--set X is given twice (1 and 2): one value per setting"},
        {{"m.X=1"}, "m.X=", "--set m.X is given twice (1 and ): one value per setting"},
        {{"X=1"}, "m.X=2", nullptr},
        {{"m.X=1"}, "n.X=2", nullptr},
        {{"m.X=1"}, "X=2", nullptr},
    };
    for (const Case &c : cases) {
        vesk_settings_clear();
        char msg[512] = "";
        for (const char *b : c.before) ASSERT_TRUE(vesk_settings_add(b, msg, sizeof msg)) << b;
        u32 before = vesk_settings_count();
        bool ok = vesk_settings_add(c.arg, msg, sizeof msg);
        if (!c.message) {
            EXPECT_TRUE(ok) << c.arg << ": " << msg;
            EXPECT_EQ(vesk_settings_count(), before + 1) << c.arg;
            EXPECT_EQ(vesk_settings_arg(before), c.arg);
        } else {
            EXPECT_FALSE(ok) << c.arg;
            EXPECT_STREQ(msg, c.message) << c.arg;
            EXPECT_EQ(vesk_settings_count(), before) << c.arg;
        }
    }
    vesk_settings_clear();
}

TEST(BuildSettings, TableHoldsAtMost128AndCutsLongMessages) {
    vesk_settings_clear();
    static char args[kMaxSettings + 1][16];
    char msg[512];
    for (u32 i = 0; i < kMaxSettings; i++) {
        snprintf(args[i], sizeof args[i], "S%u=1", i);
        ASSERT_TRUE(vesk_settings_add(args[i], msg, sizeof msg)) << msg;
    }
    snprintf(args[kMaxSettings], sizeof args[kMaxSettings], "T=1");
    EXPECT_FALSE(vesk_settings_add(args[kMaxSettings], msg, sizeof msg));
    EXPECT_STREQ(msg, "--set: at most 128 settings per build");
    EXPECT_EQ(vesk_settings_count(), kMaxSettings);
    EXPECT_EQ(vesk_settings_arg(kMaxSettings), nullptr);

    char small[8];
    EXPECT_FALSE(vesk_settings_add("nothing", small, sizeof small));
    EXPECT_STREQ(small, "--set t");
    vesk_settings_clear();
    EXPECT_EQ(vesk_settings_count(), 0u);
}
