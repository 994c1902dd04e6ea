// The compile-time tables a check session holds apart between its runs: taken out they leave
// the thread's tables empty, put back they are what was taken, and a taken copy freed leaves
// the current tables alone.
#include <gtest/gtest.h>

#include "comptime/comptime.h"

TEST(ComptimeTables, TakePutAndFree) {
    ct_tables_reset();
    AstFn first{}, second{};
    AstModule module{};
    ASSERT_EQ(ct_generator_add(&first, &module), 0);
    ComptimeTables *taken = vesk_comptime_tables_take();
    ASSERT_NE(taken, nullptr);
    const AstFn *fn = nullptr;
    AstModule *owner = nullptr;
    EXPECT_FALSE(ct_generator_at(0, &fn, &owner));
    ASSERT_EQ(ct_generator_add(&second, &module), 0);
    vesk_comptime_tables_put(taken);
    ASSERT_TRUE(ct_generator_at(0, &fn, &owner));
    EXPECT_EQ(fn, &first);
    EXPECT_EQ(owner, &module);
    EXPECT_FALSE(ct_generator_at(1, &fn, &owner));

    taken = vesk_comptime_tables_take();
    ASSERT_EQ(ct_generator_add(&second, &module), 0);
    vesk_comptime_tables_free(taken);
    ASSERT_TRUE(ct_generator_at(0, &fn, &owner));
    EXPECT_EQ(fn, &second);
    vesk_comptime_tables_put(nullptr);
    vesk_comptime_tables_free(nullptr);
    ASSERT_TRUE(ct_generator_at(0, &fn, &owner));
    ct_tables_reset();
}
