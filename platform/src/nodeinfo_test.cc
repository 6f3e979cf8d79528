// Node information and logical-router queries: defaults, what a test sets, failures.
#include "plat/nodeinfo.h"

#include <gtest/gtest.h>

#include "plat/atomic.h"
#include "plat/testing.h"
#include "plat/testing_nodeinfo.h"
#include "plat/tqd.h"

namespace {

TEST(NodeInfo, NamesIdsAndLogicalRouters) {
    char buf[32];
    EXPECT_EQ(platform_get_node_name(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "0_RP0_CPU0");
    EXPECT_EQ(platform_get_my_nodeid(), 0x100u);
    // Ten characters and the terminator need 11 bytes, so a size of 4 is refused with 34.
    EXPECT_EQ(platform_get_node_name(buf, 4), 34u);
    EXPECT_EQ(platform_get_node_name(nullptr, 4), 22u);
    plat::testing::set_node("1_RP1_CPU0", 0x811);
    EXPECT_EQ(platform_get_node_name(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "1_RP1_CPU0");
    EXPECT_EQ(platform_get_my_nodeid(), 0x811u);
    // The empty name brings back the default; the relation reset does not undo set_node(), so
    // later tests in this process would see 1_RP1_CPU0.
    plat::testing::set_node("", 0x100);

    // Starts nonzero so that the 0 expected below proves the query wrote it.
    std::uint32_t id = 9;
    EXPECT_EQ(tqd_query_lr_name(0x100, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "default");
    EXPECT_EQ(tqd_query_lr_id(0x100, &id), 0u);
    EXPECT_EQ(id, 0u);
    plat::testing::set_logical_router("lr7", 7);
    EXPECT_EQ(tqd_query_lr_name(0x100, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "lr7");
    EXPECT_EQ(tqd_query_lr_id(0x100, &id), 0u);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(tqd_query_lr_id(0x100, nullptr), 22u);
    // Different statuses, 5 and 6, show that each service gets the failure set under its own name.
    plat::testing::fail_call("tqd_query_lr_name", 1, 5);
    plat::testing::fail_call("platform_get_node_name", 1, 6);
    EXPECT_EQ(tqd_query_lr_name(0x100, buf, sizeof buf), 5u);
    EXPECT_EQ(platform_get_node_name(buf, sizeof buf), 6u);
    plat::testing::set_logical_router("", 0);

    // One step below the maximum: the first increment reaches 0xFFFFFFFF, the second wraps to 0.
    std::uint32_t n = 0xFFFFFFFE;
    EXPECT_EQ(atomic_inc(&n), 0xFFFFFFFFu);  // the new value
    EXPECT_EQ(atomic_inc(&n), 0u);
}

}  // namespace
