// Forwarding start-up over the fixture's FIB windows and the per-packet state: windows and
// areas of repeated start-ups, the clean-up of a failed one, the disabled test and the
// accessors of the `fib_hssd` area and the next-hop id. Start-up state is process-wide, so each
// scenario runs in a child of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/testing_shm.h"

namespace {

using fib::testing::FibDb;
using fib::testing::in_child;
using fib::testing::LdiDb;
using fib::testing::SwfwdDb;

constexpr uint32_t kBadArg = FIB_SWFWD_ZERK_BAD_ARG;
constexpr uint32_t kDisabled = FIB_SWFWD_ZERK_DISABLED;

// Returns one entry per slot in slot order, so a result can be indexed by a slot such as
// `FIB_SHM_COMMON`, and two results can be compared pointer by pointer. A closed window shows as
// null.
std::vector<fib_shm_ctx_st *> open_windows() {
    std::vector<fib_shm_ctx_st *> out;
    for (uint32_t slot = 0; slot < FIB_SHM_SLOTS; ++slot) {
        // Reset for each slot, so a call that stores nothing yields null and not the context of
        // the slot before.
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(slot, &ctx);
        out.push_back(ctx);
    }
    return out;
}

// Both the message record and the text must match, so the same reason raised under another record
// does not count.
bool init_raised(const std::string &reason) {
    for (const auto &m : plat::testing::catalogue_messages()) {
        if (m.record == kex_msg_rec_fib_init_getfn() && m.text.find(reason) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The caller owns the packet and hands it back with `pak_wirepath_return_buffer`.
pak_wirepath_type *packet() { return plat::testing::pak_create(std::vector<uint8_t>(40, 0), 12); }

class SwfwdInit : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no scenario runs on a database that
    // was not set up.
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_;
};

TEST_F(SwfwdInit, RepeatedStartUpKeepsWindowsAndAreaIds) {
    in_child([&] {
        // Unset ids at this point prove that the ids saved below were assigned by the start-up
        // under test.
        EXPECT_EQ(fib_hssd_id, FIB_SWFWD_AREA_UNSET);
        EXPECT_EQ(fib_pkt_fsv_id, FIB_SWFWD_AREA_UNSET);
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        const std::vector<fib_shm_ctx_st *> first = open_windows();
        // The start-up for IPv4 alone already opens the windows of all slots, not just its own
        // protocol's.
        for (fib_shm_ctx_st *ctx : first) {
            EXPECT_NE(ctx, nullptr);
        }
        const uint32_t hssd = fib_hssd_id, fsv = fib_pkt_fsv_id;
        EXPECT_NE(hssd, FIB_SWFWD_AREA_UNSET);
        EXPECT_NE(fsv, FIB_SWFWD_AREA_UNSET);

        for (fib_protocol_type p : {FIB_PROTOCOL_IPV6, FIB_PROTOCOL_MPLS}) {
            ASSERT_EQ(fib_fwding_wirepath_init(nullptr, p), 0u);
        }
        EXPECT_EQ(open_windows(), first);  // no window opened again
        EXPECT_EQ(fib_hssd_id, hssd);
        EXPECT_EQ(fib_pkt_fsv_id, fsv);
        const auto names = plat::testing::pak_hssd_names();
        // Equal ids alone would not reveal a second area registered under the same name, so the
        // names are counted as well.
        EXPECT_EQ(std::count(names.begin(), names.end(), "fib_hssd"), 1);
        // One end for each of the three start-ups above, so even a use count that drops to zero
        // here would have to leave the windows open.
        fib_fwding_term();
        fib_fwding_term();
        fib_fwding_term();
        EXPECT_EQ(open_windows(), first);  // the end closes nothing
    });
}

TEST_F(SwfwdInit, FailedAreaRegistrationClosesEveryWindowAndRaisesInit) {
    in_child([&] {
        // Windows of the client start-up and of an earlier forwarding start-up are closed too.
        ASSERT_EQ(fib_client_init(nullptr), 0u);
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        // The IPv4 start-up has already registered the area, yet this failure still reaches the
        // caller below: a later start-up goes through the registration again.
        plat::testing::fail_call("pak_wirepath_hssd_register", 1, 12);
        // The library's code comes back negated in unsigned arithmetic: 12 becomes 0u - 12u, which
        // is 0xfffffff4.
        EXPECT_EQ(fib_fwding_wirepath_init(nullptr, FIB_PROTOCOL_IPV6), 0u - 12u);
        for (fib_shm_ctx_st *ctx : open_windows()) {
            EXPECT_EQ(ctx, nullptr);
        }
        EXPECT_TRUE(init_raised("fib-fwd-wirepath-init:fwding init failed"));
        EXPECT_EQ(fib_fwding_disabled(), 1);

        // The feature-data registration fails the same way; the start-up then works again.
        plat::testing::fail_call("pak_wirepath_fsv_register", 1, 28);
        EXPECT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u - 28u);
        // The first failure had closed every window already, so null here means that this failed
        // attempt left no common window of its own behind.
        EXPECT_EQ(open_windows()[FIB_SHM_COMMON], nullptr);
        // No clean-up call is needed between a failed start-up and the next try in the same
        // process.
        EXPECT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        EXPECT_EQ(fib_fwding_disabled(), 0);
    });
}

TEST_F(SwfwdInit, WindowThatCannotBeOpenedFailsTheStartUp) {
    in_child([&] {
        // The window is removed before the first start-up. The IPv4 start-up fails although the
        // missing window belongs to MPLS, because it needs the windows of all protocols.
        plat::testing::shm_window_remove(fib::testing::window_name(FIB_PROTOCOL_MPLS));
        EXPECT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), FIB_SWFWD_ZERK_SHM_OPEN);
        // Windows that could be opened must not stay open when another one fails.
        for (fib_shm_ctx_st *ctx : open_windows()) {
            EXPECT_EQ(ctx, nullptr);
        }
        EXPECT_EQ(fib_hssd_id, FIB_SWFWD_AREA_UNSET);  // not reached
    });
}

TEST_F(SwfwdInit, DisabledUntilCommonIpv4AndIpv6AreReady) {
    in_child([&] {
        EXPECT_EQ(fib_fwding_disabled(), 1);  // no window open
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        LdiDb ldb(db_);
        fib_nh_base_st *nh = ldb.nh(0x10);
        pak_wirepath_type *pak = packet();
        struct Case {
            bool common, v4, v6, mpls;
            int disabled;
        };
        // MPLS is the one flag that does not matter: the second row clears it and forwarding stays
        // enabled, while clearing any one of the other three disables it.
        const Case cases[] = {
            {true, true, true, true, 0},  {true, true, true, false, 0}, {true, true, false, true, 1},
            {true, false, true, true, 1}, {false, true, true, true, 1}, {false, false, false, false, 1},
        };
        for (const Case &c : cases) {
            // Each row writes all four flags, so nothing carries over from the row before. They
            // change after the start-up, which means readiness is looked up on each call and not
            // remembered. For the row with v4 false, the test returns 1 and the three accessors
            // below return `kDisabled`.
            db_.ready(FIB_SHM_COMMON, c.common).ready(0, c.v4).ready(1, c.v6).ready(2, c.mpls);
            SCOPED_TRACE(testing::Message() << c.common << c.v4 << c.v6 << c.mpls);
            EXPECT_EQ(fib_fwding_disabled(), c.disabled);
            EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, nh), c.disabled != 0 ? kDisabled : 0u);
            fib_nh_base_st *got = nullptr;
            EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &got), c.disabled != 0 ? kDisabled : 0u);
            // The result mixes an answer and an error: 0 for a complete next hop, 1 for an
            // incomplete one, or `kDisabled`. Callers must not treat every nonzero value as
            // "incomplete".
            EXPECT_EQ(fib_nh_cookie_is_incomplete(nh), c.disabled != 0 ? kDisabled : 0u);
        }
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdInit, AccessorsBeforeStartUp) {
    in_child([&] {
        pak_wirepath_type *pak = packet();
        fib_nh_base_st nh{};
        // With a valid next-hop type, the refusals below cannot come from the type check.
        nh.base.fb_type = FIB_DATA_TYPE_NHINFO;
        const void *str = nullptr;
        fib_nh_base_st *got = nullptr;
        // The windows are not open: the accessors that ask first answer "disabled".
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, &nh), kDisabled);
        EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &got), kDisabled);
        // These accessors report a bad argument before start-up even though the packet and
        // pointers passed are good, so `kBadArg` does not always mean a caller's mistake.
        EXPECT_EQ(fib_reset_nh_cookie_in_pak(pak), kBadArg);
        EXPECT_EQ(fib_set_tunnel_encstr_in_pak(pak, &nh), kBadArg);
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, &str), kBadArg);
        EXPECT_EQ(fib_reset_tunnel_encstr_in_pak(pak), kBadArg);
        // The id set here is lost without an error being checked; it shows only in the 0 read
        // back, the same value as for a packet with no id.
        fib_pkt_set_nhid(pak, 7);
        EXPECT_EQ(fib_pkt_get_nhid(pak), 0u);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdInit, PerPacketAreaAndNextHopId) {
    in_child([&] {
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        LdiDb ldb(db_);
        fib_nh_base_st *nh = ldb.nh(0x10);
        fib_nh_base_st *incomplete = ldb.nh(0x11);
        // This flag bit is what makes `fib_nh_cookie_is_incomplete` answer 1 for this object
        // further down.
        incomplete->base.flags |= 0x40;
        // Allocated at the size of a next hop, so the casts below stay within the object and its
        // type is the reason for refusal.
        fib_base_st *not_nh = ldb.object(FIB_DATA_TYPE_LOADINFO, sizeof(fib_nh_base_st));
        pak_wirepath_type *pak = packet();
        const uint8_t encstr[4] = {1, 2, 3, 4};

        fib_nh_base_st *got = nullptr;
        EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &got), 0u);
        EXPECT_EQ(got, nullptr);  // a new packet's area is zeroed
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, nh), 0u);
        // Wrong objects and missing arguments leave the area as it is.
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, reinterpret_cast<fib_nh_base_st *>(not_nh)), kBadArg);
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, nullptr), kBadArg);
        EXPECT_EQ(fib_set_nh_cookie_in_pak(nullptr, nh), kBadArg);
        EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, nullptr), kBadArg);
        EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &got), 0u);
        EXPECT_EQ(got, nh);
        EXPECT_EQ(fib_set_tunnel_encstr_in_pak(pak, encstr), 0u);
        const void *str = nullptr;
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, &str), 0u);
        // Compares addresses, not bytes: the packet keeps the caller's pointer, so the string must
        // outlive its use through the packet.
        EXPECT_EQ(str, encstr);
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, nullptr), kBadArg);

        // The area is the packet's own: another packet has none set.
        pak_wirepath_type *other = packet();
        EXPECT_EQ(fib_get_nh_cookie_from_pak(other, &got), 0u);
        EXPECT_EQ(got, nullptr);

        EXPECT_EQ(fib_reset_nh_cookie_in_pak(pak), 0u);
        EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &got), 0u);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(fib_reset_tunnel_encstr_in_pak(pak), 0u);
        EXPECT_EQ(fib_get_tunnel_encstr_from_pak(pak, &str), 0u);
        EXPECT_EQ(str, nullptr);

        // A packet library failure comes back negated.
        plat::testing::fail_call("pak_wirepath_hssd_get_ptr", 1, 5);
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, nh), 0u - 5u);

        EXPECT_EQ(fib_nh_cookie_is_incomplete(nullptr), 0u);
        EXPECT_EQ(fib_nh_cookie_is_incomplete(nh), 0u);
        EXPECT_EQ(fib_nh_cookie_is_incomplete(incomplete), 1u);
        // A wrong object type counts as "not incomplete" here, whereas the setter refuses the same
        // object with `kBadArg`.
        EXPECT_EQ(fib_nh_cookie_is_incomplete(reinterpret_cast<fib_nh_base_st *>(not_nh)), 0u);

        EXPECT_EQ(fib_pkt_get_nhid(pak), 0u);  // none set
        // The top bit is set, so a value cut short on its way through the packet would show.
        fib_pkt_set_nhid(pak, 0xabcd1234);
        EXPECT_EQ(fib_pkt_get_nhid(pak), 0xabcd1234u);
        EXPECT_EQ(fib_pkt_get_nhid(other), 0u);
        // The getter must check the stored length as well as the presence of data: an entry of 0
        // bytes holds no id to read.
        pak_wirepath_fsv_set_data(other, fib_pkt_fsv_id, "x", 0);  // set, but 0 bytes
        EXPECT_EQ(fib_pkt_get_nhid(other), 0u);
        pak_wirepath_return_buffer(other);
        pak_wirepath_return_buffer(pak);
    });
}

TEST_F(SwfwdInit, SingleStagedIsReadOnceTheCapabilitiesSaySo) {
    in_child([&] {
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        // This 0 is a provisional answer and is not kept, otherwise the next query could not
        // return 1.
        EXPECT_EQ(fib_platform_is_single_staged(), 0);  // no capability record yet
        db_.forwarding_stages(1);
        EXPECT_EQ(fib_platform_is_single_staged(), 1);
        db_.forwarding_stages(2);
        EXPECT_EQ(fib_platform_is_single_staged(), 1);  // kept once read
    });
    // A fresh child is needed because the first one holds on to its 1. Here the stage count is
    // written before the first query.
    in_child([&] {
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        db_.forwarding_stages(2);
        EXPECT_EQ(fib_platform_is_single_staged(), 0);
    });
}

TEST_F(SwfwdInit, GlobalCountersByLinkTypeLoseNoCountAcrossThreads) {
    in_child([&] {
        ASSERT_EQ(fib_fwding_init(nullptr, FIB_PROTOCOL_IPV4), 0u);
        SwfwdDb sdb(db_);
        // Must come before `ip_counters`, which supplies the arrays the later calls count into.
        fib_statistics_upd_ip_glbl_stats(12, 8);  // no array yet: ignored
        uint64_t *v4 = sdb.ip_counters(FIB_PROTOCOL_IPV4);
        uint64_t *v6 = sdb.ip_counters(FIB_PROTOCOL_IPV6);
        ASSERT_NE(v4, nullptr);
        ASSERT_NE(v6, nullptr);
        // Nine link types are tried, and entry 8 ends at 2 in each array: four are counted, and
        // the other five must leave both entries alone.
        for (uint32_t link : {12u, 30u, 19u, 32u, 13u, 35u, 0u, 1u, 99u}) {
            fib_statistics_upd_ip_glbl_stats(link, 8);
        }
        fib_statistics_upd_ip_glbl_stats(12, FIB_IP_GLBL_STATS_COUNT);  // out of range: ignored
        EXPECT_EQ(v4[8], 2u);
        EXPECT_EQ(v6[8], 2u);
        // Index `FIB_IP_GLBL_STATS_COUNT` is one past the last counter, so an update without a
        // range check would show up here.
        EXPECT_EQ(v4[FIB_IP_GLBL_STATS_COUNT], 0u);  // the baseline array behind it

        constexpr int kThreads = 4, kAdds = 20000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it while the threads run. Threads
            // 0 and 2 count on link type 12 and threads 1 and 3 on 19, so two threads compete for
            // each counter and a non-atomic add could lose counts.
            threads.emplace_back([t] {
                for (int i = 0; i < kAdds; ++i) {
                    fib_statistics_upd_ip_glbl_stats(t % 2 == 0 ? 12 : 19, 14);
                }
            });
        }
        for (auto &th : threads) {
            th.join();
        }
        // Two threads of 20000 adds give 40000 per array. Entry 14 was not used earlier, and the
        // joins ensure that all adds are finished before this read.
        EXPECT_EQ(v4[14], uint64_t{kThreads / 2 * kAdds});
        EXPECT_EQ(v6[14], uint64_t{kThreads / 2 * kAdds});
    });
}

}  // namespace
