// The global counters of the IPv4 window with their writer killed at any instruction: making
// and registering the counter block, the packet path's increment, and a clear under the window
// lock. The next writer takes over; no counter is lost or counted twice beyond what the
// interrupted operation may have done, and the getters read a sound block.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_stats.h"
#include "killpoint_gtest.h"

namespace {

using fib::testing::StatsDb;
using Counters = std::array<uint64_t, FIB_IP_GLBL_STATS_COUNT>;

constexpr uint32_t kIpv4 = 12;
constexpr uint32_t kClearDrops = 1;           // the clear kind of the drop counters
constexpr uint32_t kLastDrop = 22;            // the drop group: counters 0..22
constexpr uint32_t kCounted = FIB_GS_discard_drop;

uint32_t read_global(Counters &block) {
    block.fill(0xa5a5a5a5a5a5a5a5ull);
    fib_statistics_req_st req{};
    req.link_type = kIpv4;
    req.size = FIB_IP_GLBL_STATS_BLOCK_SIZE;
    req.data = block.data();
    return fib_statistics_get_global(&req);
}

uint32_t clear_drops() {
    const fib_statistics_clear_global_req_st req{kIpv4, 0, kClearDrops};
    return fib_statistics_clear_global(&req);
}

class StatsCountersKill : public fib::testing::ClientDb {
protected:
    // The windows' control blocks: their locks are what a dead writer may hold.
    std::vector<killpoint::Block> watched() {
        std::vector<killpoint::Block> blocks;
        for (uint32_t slot = 0; slot < 4; ++slot) {
            if (db_.header(slot) != nullptr) {
                blocks.push_back(killpoint::control_block_of(db_.header(slot)));
            }
        }
        return blocks;
    }

    // The next writer: one increment and a clear, each seen by the getter.
    static std::string next_writer(const Counters &now) {
        fib_statistics_upd_ip_glbl_stats(kIpv4, kCounted);
        Counters block{};
        if (read_global(block) != 0 || block[kCounted] != now[kCounted] + 1) {
            return "the next increment is not counted once";
        }
        if (clear_drops() != 0 || read_global(block) != 0 || block[kCounted] != 0) {
            return "the next clear did not take effect";
        }
        return "";
    }

    StatsDb sdb_{db_};
};

TEST_F(StatsCountersKill, EveryKillPointOfARegistrationIncrementOrClearLeavesTheCountersSound) {
    run([&] {
        Counters block{};
        // The registration of the block: before it the getter refuses, after it reads zeros.
        {
            ASSERT_NE(read_global(block), 0u);
            const killpoint::KillPointReport r = killpoint::kill_points(
                [&] { sdb_.global_counters(FIB_PROTOCOL_IPV4); },
                [&](bool finished) {
                    killpoint::Found f;
                    Counters now{};
                    f.applied = read_global(now) == 0;
                    if (finished && !f.applied) {
                        f.fault = "the block returned but the getter refuses it";
                        return f;
                    }
                    if (!f.applied) {
                        // The next writer makes the block again.
                        if (sdb_.global_counters(FIB_PROTOCOL_IPV4).live == nullptr || read_global(now) != 0) {
                            f.fault = "the next writer could not make the block";
                            return f;
                        }
                    }
                    for (uint64_t v : now) {
                        if (v != 0) {
                            f.fault = "a fresh block reads a count";
                            return f;
                        }
                    }
                    f.fault = next_writer(now);
                    return f;
                },
                4 * killpoint::slow_build_factor(), watched());
            KILLPOINT_EXPECT_SOUND(r, "counter block kill points");
        }
        const StatsDb::GlobalArrays v4{static_cast<uint64_t *>(db_.header(FIB_PROTOCOL_IPV4)->ip_counters),
                                       static_cast<uint64_t *>(db_.header(FIB_PROTOCOL_IPV4)->ip_counters) +
                                           FIB_IP_GLBL_STATS_COUNT};
        ASSERT_NE(v4.live, nullptr);
        struct Case {
            const char *name;
            bool clear;  // a clear of the drops, or an increment of one counter
        };
        for (const Case &c : {Case{"increment", false}, Case{"clear of the drops", true}}) {
            SCOPED_TRACE(c.name);
            for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
                v4.live[i] = 1000 + 3 * i;
                v4.baseline[i] = i;
            }
            Counters before{};
            ASSERT_EQ(read_global(before), 0u);
            const killpoint::KillPointReport r = killpoint::kill_points(
                [&] { c.clear ? (void)clear_drops() : fib_statistics_upd_ip_glbl_stats(kIpv4, kCounted); },
                [&](bool finished) {
                    killpoint::Found f;
                    Counters now{};
                    if (read_global(now) != 0) {
                        f.fault = "the getter refuses the block (or the lock did not come back)";
                        return f;
                    }
                    // Each counter reads what it read before or what the operation makes of it.
                    bool all = true;
                    for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
                        const bool touched = c.clear ? i <= kLastDrop : i == kCounted;
                        const uint64_t after = !touched ? before[i] : c.clear ? 0 : before[i] + 1;
                        if (now[i] != before[i] && now[i] != after) {
                            f.fault = "counter " + std::to_string(i) + " reads " + std::to_string(now[i]) +
                                      " for " + std::to_string(before[i]) + " or " + std::to_string(after);
                            return f;
                        }
                        all = all && now[i] == after;
                    }
                    f.applied = all;
                    if (finished && !f.applied) {
                        f.fault = "the operation returned but did not take effect";
                        return f;
                    }
                    f.fault = next_writer(now);
                    return f;
                },
                4 * killpoint::slow_build_factor(), watched());
            // (The macro flushes: the scenario's process ends without flushing.)
            KILLPOINT_EXPECT_SOUND(r, std::string("counter kill points: ") + c.name);
        }
    });
}

}  // namespace
