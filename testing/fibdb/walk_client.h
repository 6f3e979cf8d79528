// The forwarding client process the walk, GRE and entry-point tests run their scenarios in.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "aib_adj.h"
#include "aibdb/aibdb.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"

namespace fib::testing {

// Runs `scenario` in a forked forwarding client with the AIB tables mapped. The AIB server's
// window belongs to that process (its set-up runs once per process, under a prefix of the
// process's own), so it is made after the FIB windows are bound. `World` is built from the
// database and the AIB tables; its `ready()` says whether the scenario can start.
template <class World, class Scenario>
void in_walk_client(FibDb &db, const Scenario &scenario) {
    in_child([&] {
        ASSERT_TRUE(attach_forwarding_client(db));
        aib::testing::AibDb aib;
        ASSERT_EQ(aib.status(), 0u);
        ASSERT_EQ(aib_map_table(AIB_MAP_BOTH), 0u);
        LbaScript lba({});
        World w(db, aib);
        ASSERT_TRUE(w.ready());
        scenario(w);
    });
}

// A test whose cases run as scenarios over `World` in a one-stage forwarding client.
template <class World>
class WalkClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        db_.forwarding_stages(1);
    }
    void run(const std::function<void(World &)> &scenario) { in_walk_client<World>(db_, scenario); }
    FibDb db_;
};

}  // namespace fib::testing
