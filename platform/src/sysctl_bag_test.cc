/*
 * Tests boolean settings, thread names and batched bag registration. The fixture resets the
 * platform before each case, so that settings, captures and scheduled failures do not carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plat/bag.h"
#include "plat/sysctl.h"
#include "plat/testing.h"
#include "plat/testing_sysctl.h"
#include "plat/thread_name.h"

namespace {

class SysctlBagTest : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(SysctlBagTest, KeysAnswerTheirValueOrTheDefaultAndCountReads) {
    EXPECT_TRUE(zu_sysctl_get_bool("a.b", true));
    EXPECT_FALSE(zu_sysctl_get_bool("a.b", false));
    plat::testing::set_sysctl_bool("a.b", true);
    EXPECT_TRUE(zu_sysctl_get_bool("a.b", false));
    EXPECT_FALSE(zu_sysctl_get_bool(nullptr, false));
    // Two reads without a value and one with it; the null key is not counted.
    EXPECT_EQ(plat::testing::sysctl_reads("a.b"), 3u);
    plat::testing::reset();
    EXPECT_EQ(plat::testing::sysctl_reads("a.b"), 0u);
    EXPECT_FALSE(zu_sysctl_get_bool("a.b", false));
}

TEST_F(SysctlBagTest, ThreadNamesArePerThread) {
    EXPECT_EQ(set_thread_name(nullptr), 22);
    // The name is set in a second thread to show that the main thread's name stays empty.
    std::thread([] {
        EXPECT_EQ(set_thread_name("a_rather_long_thread_name"), 0);
        EXPECT_EQ(plat::testing::thread_name(), "a_rather_long_thread_name");
    }).join();
    EXPECT_EQ(plat::testing::thread_name(), "");
    // This list spans threads, unlike thread_name, and the refused null left no entry in it.
    EXPECT_EQ(plat::testing::thread_names_set(), std::vector<std::string>{"a_rather_long_thread_name"});
}

TEST_F(SysctlBagTest, BagsAreRegisteredWhenTheirBatchEnds) {
    const bag_desc_st a = {1, "a", 0, 3, "lib.dll", nullptr, "", ""};
    const bag_desc_st b = {1, "b", 0, 3, "lib.dll", nullptr, "", ""};
    EXPECT_EQ(bag_register(&a), 22u);  // no batch
    ASSERT_EQ(bag_register_start(), 0u);
    // A batch is already open, so a second start is refused.
    EXPECT_EQ(bag_register_start(), 16u);
    ASSERT_EQ(bag_register(&a), 0u);
    // Inside an open batch the bag is accepted but not yet listed.
    EXPECT_TRUE(plat::testing::bags_registered().empty());
    // Aborting drops "a", which is why only "b" is listed after the next batch ends.
    bag_register_abort();
    ASSERT_EQ(bag_register_start(), 0u);
    ASSERT_EQ(bag_register(&b), 0u);
    ASSERT_EQ(bag_register_end(), 0u);
    EXPECT_EQ(plat::testing::bags_registered(), std::vector<std::string>{"b"});

    // The injected failure hits the end of the batch, so "a" is not published and the list still
    // shows just "b" from the earlier one.
    plat::testing::fail_call("bag_register_end", 1, 0x55);
    ASSERT_EQ(bag_register_start(), 0u);
    ASSERT_EQ(bag_register(&a), 0u);
    EXPECT_EQ(bag_register_end(), 0x55u);
    EXPECT_EQ(plat::testing::bags_registered(), std::vector<std::string>{"b"});
    plat::testing::fail_call("bag_register_start", 1, 0x66);
    EXPECT_EQ(bag_register_start(), 0x66u);
}

}  // namespace
