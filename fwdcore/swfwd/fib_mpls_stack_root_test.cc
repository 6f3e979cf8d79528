// The MPLS root record's counters and flags, the per-interface TTL propagation switch, the
// P2MP-FRR word and the tunnel counters, in a forwarding client over the fixture's database;
// packet threads counting at once lose nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_objects.h"
#include "fib_shm.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::FibDb;
using fib::testing::StatsDb;

// Checks MPLS counters and flags by changing records directly and then asking the forwarding calls
// for their view of them. Each test runs its body through in_child and attaches a forwarding
// client to the fixture's database first, since the calls under test read that client's state.
// Root, table and interface records come from db_ or StatsDb, while tunnel interfaces and packets
// come from the plat::testing helpers. SetUp stops a test early if the database could not be
// built.
class MplsRoot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    FibDb db_;
};

TEST_F(MplsRoot, CountersAndFlags) {
    fib::testing::in_child([&] {
        ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
        // Without a root record: counting does nothing, the flags answer 1.
        fib_mpls_inc_drops();
        EXPECT_EQ(fib_mpls_lspp_enabled(), 1u);
        EXPECT_EQ(fib_mpls_should_propagate_ttl_transit(nullptr), 1u);

        // The root record first appears here, so the checks of the no-record answers have to stay
        // above this line. The drop counted above must leave no trace: drops is later expected to
        // be exactly 1.
        fib_mpls_root_st *root = StatsDb(db_).mpls_root();
        struct Case {
            void (*inc)();
            uint32_t fib_mpls_root_st::*field;
        } cases[] = {
            {fib_mpls_inc_drops, &fib_mpls_root_st::drops},
            {fib_mpls_inc_fragments, &fib_mpls_root_st::fragments},
            {fib_mpls_inc_failed_lookups, &fib_mpls_root_st::failed_lookups},
            {fib_mpls_inc_p2mp_fwd, &fib_mpls_root_st::p2mp_fwd},
            {fib_mpls_inc_p2mp_disp2ip, &fib_mpls_root_st::p2mp_disp2ip},
            {fib_mpls_inc_mpls_basecap_drops, &fib_mpls_root_st::basecap_drops},
        };
        // Function i runs i + 1 times, so drops ends at 1, fragments at 2 and so on up to
        // basecap_drops at 6. With six different totals, a function that adds to another one's
        // field cannot go unnoticed.
        for (size_t i = 0; i < std::size(cases); ++i) {
            for (size_t k = 0; k <= i; ++k) {
                cases[i].inc();
            }
        }
        // The totals are read only after all functions have run, so a late function that also
        // touches an earlier field is caught too.
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(root->*cases[i].field, i + 1) << i;
        }
        // No function in the table adds to rpf_drops, and the zero flags are the starting point
        // for the answers checked next.
        EXPECT_EQ(root->rpf_drops, 0u);
        EXPECT_EQ(root->flags, 0u);

        // A record with no flags set answers 0 to both questions, the opposite of having no record
        // at all.
        EXPECT_EQ(fib_mpls_lspp_enabled(), 0u);
        EXPECT_EQ(fib_mpls_should_propagate_ttl_transit(nullptr), 0u);
        // The flags word is assigned whole rather than OR-ed, so each bit is tested alone and must
        // not switch on the other answer.
        root->flags = FIB_MPLS_ROOT_FLAG_LSPP;
        EXPECT_EQ(fib_mpls_lspp_enabled(), 1u);
        EXPECT_EQ(fib_mpls_should_propagate_ttl_transit(nullptr), 0u);
        root->flags = FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE;
        EXPECT_EQ(fib_mpls_lspp_enabled(), 0u);
        EXPECT_EQ(fib_mpls_should_propagate_ttl_transit(nullptr), 1u);

        EXPECT_EQ(fib_mpls_p2mp_is_frr_active(), 0u);
        // Any nonzero word counts as active, and the answer is brought down to 1: 7 goes in, 1
        // comes out.
        db_.proto_root(FIB_PROTOCOL_IPV4)->p2mp_frr_active = 7;
        EXPECT_EQ(fib_mpls_p2mp_is_frr_active(), 1u);
        db_.ttl_expire_pop_count(FIB_PROTOCOL_IPV4, 3);
        EXPECT_EQ(fib_mpls_get_ip_ttl_expire_pop_cnt(FIB_PROTOCOL_IPV4), 3u);
        // The count of 3 was set for IPv4 only, so asking for MPLS shows that the protocols do not
        // share it.
        EXPECT_EQ(fib_mpls_get_ip_ttl_expire_pop_cnt(FIB_PROTOCOL_MPLS), 0u);

        fib_mpls_li_st *li = fib::testing::label_info(db_, FIB_MPLS_LI_TYPE_TE_HEAD);
        reinterpret_cast<fib_mpls_li_fields_st *>(li)->out_label = 24001;
        EXPECT_EQ(fib_mpls_get_li_out_label(li), 24001u);
        EXPECT_EQ(fib_mpls_is_li_linked_to_ldi(), 0u);
    });
}

// The input interface's IP extension may turn transit TTL propagation off for its packets.
TEST_F(MplsRoot, TtlPropagationPerInputInterface) {
    fib::testing::in_child([&] {
        ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
        // Propagation is on at the root, so an answer of 0 below can only come from the
        // interface's own setting.
        StatsDb(db_).mpls_root()->flags = FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE;
        fib_table_st *t4 = db_.table(FIB_PROTOCOL_IPV4, 0, 0, 32, true);
        fib_table_st *t6 = db_.table(FIB_PROTOCOL_IPV6, 0, 0, 128, true);
        fib_idb_st *off = fib::testing::interface_with(db_, 0x100);
        fib_idb_st *on = fib::testing::interface_with(db_, 0x200);
        // Both interfaces get both extensions and only one gets the flag, which shows that merely
        // having an extension does not turn propagation off.
        for (fib_idb_st *idb : {off, on}) {
            for (uint32_t proto : {FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6}) {
                // The IPv6 extension is written through the IPv4 type as well, which relies on the
                // common ip part lying at the same place in both.
                auto *ext = reinterpret_cast<fib_idb_ext_ipv4_st *>(
                    fib::testing::ip_ext(db_, idb, proto, proto == FIB_PROTOCOL_IPV4 ? t4 : t6));
                ASSERT_NE(ext, nullptr);
                if (idb == off) {
                    ext->ip.intf_cfg_flags |= FIB_IDB_EXT_CFG_NO_TTL_PROPAGATE;
                }
            }
        }
        struct Case {
            uint32_t proto_id, input_ifh, expect;
        } cases[] = {
            {12, 0x100, 0}, {19, 0x100, 0}, {12, 0x200, 1},
            {19, 0x200, 1}, {13, 0x100, 1},  // labelled packets follow the root flag only
            {12, 0x300, 1},                  // no such interface
        };
        for (const Case &c : cases) {
            // The packet bytes are the same in each case; only the protocol id and the input
            // interface vary, so these two decide the answer.
            pak_wirepath_type *pak = plat::testing::pak_create({0x45, 0, 0, 20}, c.proto_id);
            pak->input_ifh = c.input_ifh;
            EXPECT_EQ(fib_mpls_should_propagate_ttl_transit(pak), c.expect)
                << c.proto_id << " " << c.input_ifh;
            pak_wirepath_return_buffer(pak);
        }
    });
}

TEST_F(MplsRoot, TunnelCounters) {
    fib::testing::in_child([&] {
        ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
        fib_mpls_root_st *root = StatsDb(db_).mpls_root();
        wirepath_idb_st *tun = plat::testing::wirepath_idb_define(0x500, "tunnel-te1", {13, 12, 19});
        // The interface record keeps a pointer to this local array, so the array must outlive the
        // counting calls below.
        wirepath_counter_pair_st v4[2] = {};
        tun->ipv4_counters = v4;
        tun->ipv4_counter_count = 2;
        pak_wirepath_type *pak = plat::testing::pak_create({0x45, 0, 0, 20}, 12);

        fib_mpls_inc_tunnel_cnt(pak, 0x500, 12, 100);
        fib_mpls_inc_tunnel_cnt(pak, 0x500, 12, 50);
        fib_mpls_inc_tunnel_cnt(pak, 0x500, 19, 60);  // no IPv6 counters: pair and totals only
        fib_mpls_inc_tunnel_cnt(pak, 0x500, 13, 70);
        fib_mpls_inc_tunnel_cnt(pak, 0x500, 200, 9);  // a protocol without a pair: totals only
        // The null packet and the unknown handle 0x501 carry a length of 1000, so a wrongly
        // accepted call would stand out in the byte totals.
        fib_mpls_inc_tunnel_cnt(nullptr, 0x500, 12, 1000);
        fib_mpls_inc_tunnel_cnt(pak, 0x501, 12, 1000);
        // Follows the same index table as the counting code but without its range check, so use it
        // only for protocols given to wirepath_idb_define above.
        const auto pair = [&](uint32_t proto) { return tun->node_counters[tun->node_index[proto]]; };
        EXPECT_EQ(pair(12).packets, 2u);
        EXPECT_EQ(pair(12).bytes, 150u);
        EXPECT_EQ(pair(19).packets, 1u);
        EXPECT_EQ(pair(19).bytes, 60u);
        EXPECT_EQ(pair(13).bytes, 70u);
        // Five calls were accepted, whatever their protocol: 100 + 50 + 60 + 70 + 9 = 289 bytes.
        EXPECT_EQ(tun->out_packets, 5u);
        EXPECT_EQ(tun->out_bytes, 289u);
        EXPECT_EQ(v4[0].packets, 2u);
        EXPECT_EQ(v4[0].bytes, 150u);
        // Two IPv4 pairs are on offer, yet only the first one is added to.
        EXPECT_EQ(v4[1].packets, 0u);

        fib_mpls_inc_tunnel_drop_cnt(pak, 0x500);
        fib_mpls_inc_tunnel_drop_cnt(nullptr, 0x500);
        fib_mpls_inc_tunnel_drop_cnt(pak, 0x501);
        EXPECT_EQ(tun->out_drops, 1u);
        // One accepted drop shows up both on the tunnel and in the root record; the two refused
        // calls reach neither.
        EXPECT_EQ(root->drops, 1u);
        pak_wirepath_return_buffer(pak);
    });
}

// Packet threads add to the root, tunnel and drop counters at once; no add is lost.
TEST_F(MplsRoot, ConcurrentCountsAllKept) {
    fib::testing::in_child([&] {
        ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
        fib_mpls_root_st *root = StatsDb(db_).mpls_root();
        wirepath_idb_st *tun = plat::testing::wirepath_idb_define(0x600, "tunnel-te2", {12});
        pak_wirepath_type *pak = plat::testing::pak_create({0x45, 0, 0, 20}, 12);
        constexpr int kThreads = 8, kEach = 20000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The threads share one packet and capture locals by reference, so they must be joined
            // before this scope ends.
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    fib_mpls_inc_fragments();
                    // The tunnel was defined with protocol 12 only, so counting protocol 13 puts
                    // the whole load on the two totals.
                    fib_mpls_inc_tunnel_cnt(pak, 0x600, 13, 3);
                    fib_mpls_inc_tunnel_drop_cnt(pak, 0x600);
                }
            });
        }
        // Joining first makes the adds of each thread visible, so the plain reads below are exact.
        for (std::thread &t : threads) {
            t.join();
        }
        // 8 threads of 20000 rounds give 160000, and at 3 bytes a round 480000 bytes.
        constexpr uint64_t kAll = uint64_t{kThreads} * kEach;
        EXPECT_EQ(root->fragments, kAll);
        // No thread calls fib_mpls_inc_drops itself; this total arrives through the tunnel drop
        // function.
        EXPECT_EQ(root->drops, kAll);
        EXPECT_EQ(tun->out_packets, kAll);
        EXPECT_EQ(tun->out_bytes, 3 * kAll);
        EXPECT_EQ(tun->out_drops, kAll);
        pak_wirepath_return_buffer(pak);
    });
}

}  // namespace
