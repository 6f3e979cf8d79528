// The encapsulation walk in a client process over the fixture's database: headers collected and
// written in front of the packet (checked on the bytes that leave), the walk's loop and step
// limit, each element kind's outcome (hand-off, link adjacency, re-injection, counted drops),
// and the entry interface's counters under concurrent hand-offs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_encap.h"
#include "fib_encap_walk_loop.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "fibdb/walk_client.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/ipswitch.h"
#include "plat/testing.h"
#include "plat/testing_ipswitch.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"

namespace {

using fib::testing::addr_bytes;
using fib::testing::EgressDb;
using fib::testing::FibDb;
using fib::testing::Neighbor;
using plat::testing::pak_captures;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBadArg = 0x4ff40200, kDisabled = 0x4ff40e00, kUnsupported = 0x4ff40400,
                   kNoOutput = 0x4ff45400, kNoObject = 0x4ff47200;
// Global counters.
constexpr uint32_t kNoRouteDrop = 0, kNoAdjDrop = 5, kDiscard = 8, kNull0Drop = 12, kUnsupportedCtr = 33;

constexpr uint32_t kTunnelIfh = 0x300, kOutIfh = 0x200, kOtherIfh = 0x400;
const std::vector<uint8_t> kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};

// An inconsistency report: its full text goes to the system log.
bool reported(const std::string &text) {
    for (const auto &l : plat::testing::syslog_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One scenario's world: default tables, the packet path's interfaces (the tunnel the walk
// starts on, an egress interface), global counters, and a packet with its walk records.
struct World {
    World(FibDb &d, aib::testing::AibDb &a) : db(d), egress(d, a), sdb(d) {
        v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        v4->vrf_id = 0x60000000;
        v4_live = sdb.ip_counters(FIB_PROTOCOL_IPV4);
        v6_live = sdb.ip_counters(FIB_PROTOCOL_IPV6);
        tunnel = egress.egress_interface(kTunnelIfh, "tunnel-ip1");
        out = egress.egress_interface(kOutIfh, "Gi0/0/0/1");
    }
    // A packet (IPv4 unless told) the walk carries, entered on the tunnel.
    void packet(bool ipv6 = false) {
        pkt::Builder b;
        if (ipv6) {
            b.ipv6({.src = "2001:db8::1", .dst = "2001:db8:9::9"});
        } else {
            b.ipv4({.src = "10.0.0.1", .dst = "198.51.100.7"});
        }
        pak = b.udp().payload(16).pak();
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        param.flp_table = ipv6 ? v6 : v4;
        details = {};
        details.fib_protocol = ipv6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
        args = {};
        args.fea_lkup_param = &param;
        args.fea_pak_details = &details;
        args.fea_entry_idb = tunnel;
        args.fea_entry_pnum = pak->proto_id;
        walk = {};
    }
    uint64_t counter(uint32_t protocol, uint32_t index) const {
        return (protocol == FIB_PROTOCOL_IPV6 ? v6_live : v4_live)[index];
    }
    uint64_t drops() const {
        uint64_t n = 0;
        for (uint32_t i = 0; i < FIB_IP_GLBL_STATS_COUNT; ++i) {
            n += v4_live[i] + v6_live[i];
        }
        return n;
    }
    wirepath_counter_pair_st &entry_pair(uint32_t pnum) {
        return tunnel->node_counters[tunnel->node_index[pnum]];
    }

    bool ready() const { return v4 != nullptr && out != nullptr; }

    FibDb &db;
    EgressDb egress;
    fib::testing::SwfwdDb sdb;
    fib_table_st *v4 = nullptr, *v6 = nullptr;
    uint64_t *v4_live = nullptr, *v6_live = nullptr;
    wirepath_idb_st *tunnel = nullptr, *out = nullptr;
    pak_wirepath_type *pak = nullptr;
    fib_lookup_param_st param{};
    fib_pak_details_st details{};
    fib_encap_args_st args{};
    fib_encap_walk_args_st walk{};
};

class EncapWalk : public fib::testing::WalkClientTest<World> {};

// ---- Headers in front of the packet ----

// 24 header bytes with 14 bytes of room: the room is trimmed, head room added and the header
// sits right in front of the network header; with 40 bytes of room it goes at 16 untouched.
TEST_F(EncapWalk, HeaderWrittenInFrontOfTheNetworkHeader) {
    run([](World &w) {
        const Bytes inner = pkt::Builder().ipv4({.dst = "198.51.100.7"}).udp().payload(8).bytes();
        Bytes header(24);
        for (uint32_t i = 0; i < header.size(); ++i) {
            header[i] = static_cast<uint8_t>(0xc0 + i);
        }
        struct Case {
            uint32_t room;
            uint32_t net_offset;
        };
        for (const Case c : {Case{14, 0}, Case{40, 16}}) {
            SCOPED_TRACE(c.room);
            plat::testing::pak_clear_captures();
            Bytes bytes(c.room, 0xee);
            bytes.insert(bytes.end(), inner.begin(), inner.end());
            w.packet();
            pak_wirepath_return_buffer(w.pak);
            w.pak = plat::testing::pak_create(bytes, FIB_PKT_PROTO_IPV6, 64, c.room);
            w.param.flp_pak = w.pak;
            fib_encap_add(&w.args, header.data(), header.size());
            ASSERT_EQ(fib_encap_add_to_packet(&w.args, FIB_PROTOCOL_IPV4), 0u);
            EXPECT_EQ(w.args.fea_net_offset, c.net_offset);
            EXPECT_EQ(w.pak->network_offset, c.net_offset);
            EXPECT_EQ(w.pak->proto_id, FIB_PKT_PROTO_IPV4);
            EXPECT_EQ(vdq_get_pkt_type(w.pak), 1u);

            w.pak->output_idb = w.out;
            ASSERT_EQ(fib_encap_nh_l2(&w.args, FIB_PROTOCOL_IPV4, FIB_PKT_PROTO_IPV4), 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            Bytes expected = header;
            expected.insert(expected.end(), inner.begin(), inner.end());
            EXPECT_EQ(caps[0].bytes, expected);
            EXPECT_EQ(caps[0].network_offset, c.net_offset);
        }
    });
}

// The buffer holds 255 bytes: what does not fit is refused whole and marks the header
// incomplete, which the write then refuses (a counted drop, the packet untouched).
TEST_F(EncapWalk, HeaderBufferLimit) {
    run([](World &w) {
        const Bytes chunk(200, 0x45);
        w.packet();
        fib_encap_add(&w.args, chunk.data(), 100);
        fib_encap_add(&w.args, chunk.data(), 155);
        EXPECT_EQ(w.args.fea_encap_len, 255);
        EXPECT_EQ(w.args.fea_encap_overflow, 0);
        EXPECT_FALSE(reported("encap overflow"));

        w.packet();
        fib_encap_add(&w.args, chunk.data(), 100);
        fib_encap_add(&w.args, chunk.data(), 200);
        EXPECT_EQ(w.args.fea_encap_len, 100);
        EXPECT_EQ(w.args.fea_encap_overflow, 1);
        EXPECT_TRUE(reported("encap overflow cur_size=100, new_size=200, max_size=256"));
        const Bytes before = plat::testing::pak_bytes(w.pak);
        EXPECT_EQ(fib_encap_add_to_packet(&w.args, FIB_PROTOCOL_IPV4), kBadArg);
        EXPECT_EQ(plat::testing::pak_bytes(w.pak), before);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);

        w.packet();
        EXPECT_EQ(fib_encap_add_to_packet(&w.args, FIB_PROTOCOL_IPV4), kBadArg);  // nothing collected
        w.param.flp_pak = nullptr;
        fib_encap_add(&w.args, chunk.data(), 4);
        EXPECT_EQ(fib_encap_add_to_packet(&w.args, FIB_PROTOCOL_IPV4), kBadArg);  // no packet
    });
}

// Failures of the packet library while writing: each a counted drop with 0x4ff40200, except the
// packet type, whose own code comes back.
TEST_F(EncapWalk, HeaderWriteFailures) {
    run([](World &w) {
        const Bytes header(24, 0x45);
        struct Case {
            const char *call;
            uint32_t room;
            uint32_t code;
        };
        for (const Case c :
             {Case{"pak_wirepath_calculate_offset", 40, kBadArg}, Case{"pak_wirepath_trim_head", 14, kBadArg},
              Case{"pak_wirepath_add_head", 14, kBadArg}, Case{"pak_wirepath_write", 40, kBadArg},
              Case{"vdq_set_pkt_type", 40, ENOMEM}}) {
            SCOPED_TRACE(c.call);
            w.packet();
            pak_wirepath_return_buffer(w.pak);
            Bytes bytes(c.room, 0);
            const Bytes inner = pkt::Builder().ipv4().payload(8).bytes();
            bytes.insert(bytes.end(), inner.begin(), inner.end());
            w.pak = plat::testing::pak_create(bytes, FIB_PKT_PROTO_IPV4, 64, c.room);
            w.param.flp_pak = w.pak;
            fib_encap_add(&w.args, header.data(), header.size());
            const uint64_t drops = w.drops();
            plat::testing::fail_call(c.call, 1, ENOMEM);
            EXPECT_EQ(fib_encap_add_to_packet(&w.args, FIB_PROTOCOL_IPV4), c.code);
            EXPECT_EQ(w.drops(), drops + 1);
        }
    });
}

// ---- The loop ----

// A chain that always goes on is cut after ten steps: the packet is dropped and counted, and
// nothing of the caller's element but its depth changes.
TEST_F(EncapWalk, StepLimit) {
    run([](World &w) {
        w.packet();
        w.walk.fewa_type = FIB_ENCAP_WALK_DST;
        w.walk.fewa_result = 77;
        const fib_encap_walk_args_st before = w.walk;
        std::vector<uint32_t> depths;
        int limits = 0;
        const zerkno rc = fib::swfwd::encap_walk_loop(
            &w.args, &w.walk,
            [&](fib_encap_walk_args_st *cur, fib_encap_walk_args_st *next, int *go_on) {
                depths.push_back(cur->fewa_depth);
                EXPECT_EQ(next->fewa_type, 0u);  // zeroed before each step
                next->fewa_type = FIB_ENCAP_WALK_OBJ;
                next->fewa_result = 5;
                *go_on = 1;
                return zerkno{0};
            },
            [&] { ++limits; });
        EXPECT_EQ(rc, kUnsupported);
        EXPECT_EQ(depths, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(limits, 1);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);
        EXPECT_EQ(w.drops(), 1u);
        EXPECT_EQ(std::memcmp(&w.walk, &before, sizeof before), 0);
        EXPECT_TRUE(pak_captures().empty());
    });
}

// A step that ends the walk hands its next element's results to the caller.
TEST_F(EncapWalk, ResultsCopiedBackWhenAStepEnds) {
    run([](World &w) {
        w.packet();
        int steps = 0;
        const zerkno rc = fib::swfwd::encap_walk_loop(
            &w.args, &w.walk,
            [&](fib_encap_walk_args_st *, fib_encap_walk_args_st *next, int *go_on) {
                next->fewa_result = 3;
                next->fewa_adj = &w;
                next->fewa_spare[1] = 9;
                *go_on = ++steps < 3;
                return zerkno{0};
            },
            [] {});
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(w.walk.fewa_result, 3u);
        EXPECT_EQ(w.walk.fewa_adj, &w);
        EXPECT_EQ(w.walk.fewa_spare[1], 9u);
        EXPECT_EQ(w.walk.fewa_depth, 0u);
    });
}

// Forwarding disabled: one discard, 0x4ff40e00, the caller's element untouched.
TEST_F(EncapWalk, DisabledForwarding) {
    run([this](World &w) {
        w.packet();
        w.walk.fewa_type = FIB_ENCAP_WALK_IDB;
        w.walk.fewa_result = 42;
        const fib_encap_walk_args_st before = w.walk;
        db_.ready(FIB_SHM_COMMON, false);
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), kDisabled);
        db_.ready(FIB_SHM_COMMON, true);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);
        EXPECT_EQ(w.drops(), 1u);
        EXPECT_EQ(std::memcmp(&w.walk, &before, sizeof before), 0);
    });
}

// ---- Object elements ----

// Elements that cannot be walked end the walk with their code.
TEST_F(EncapWalk, ObjectElementsThatCannotBeWalked) {
    run([](World &w) {
        fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_IPV4);
        fib_nh_base_st *te = ldb.nh(kOutIfh, FIB_NH_IFTYPE_TE_TUNNEL | (1u << 3));
        fib_nh_base_st *gre = ldb.nh(kOutIfh, FIB_NH_IFTYPE_GRE_TUNNEL | (1u << 3));
        fib_base_st *ldi = &ldb.ldi({&te->base})->base;
        struct Case {
            const char *name;
            uint32_t type;
            fib_base_st *obj;
            uint32_t code;
            const char *report;
        };
        for (const Case c :
             {Case{"no object", FIB_ENCAP_WALK_OBJ, nullptr, kNoObject, "NULL object"},
              Case{"load info", FIB_ENCAP_WALK_OBJ, ldi, kUnsupported, "object-type=6"},
              Case{"te tunnel", FIB_ENCAP_WALK_OBJ, &te->base, kUnsupported, "unsupported nh-type=1"},
              Case{"gre tunnel without endpoint", FIB_ENCAP_WALK_OBJ, &gre->base, kBadArg, nullptr},
              Case{"walk type 4", 4, nullptr, kUnsupported, "unsupported walk-type=4"}}) {
            SCOPED_TRACE(c.name);
            w.packet();
            w.walk.fewa_type = c.type;
            w.walk.fewa_obj = c.obj;
            EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), c.code);
            if (c.report != nullptr) {
                EXPECT_TRUE(reported(c.report));
            }
            EXPECT_TRUE(pak_captures().empty());
        }
        EXPECT_EQ(w.drops(), 1u);  // the GRE tunnel's missing endpoint
    });
}

// A next hop's physical egress: on a two-stage platform the ingress (direction 0) hands on
// only the resolved next hop unless the caller asks for the egress; otherwise the packet leaves
// on the interface of the adjacency's bundle and is counted on the tunnel.
TEST_F(EncapWalk, NextHopPhysicalEgress) {
    struct Case {
        uint8_t stages;
        uint32_t dir;
        uint32_t phy_egress;
        bool sent;
    };
    for (const Case c :
         {Case{2, 0, 0, false}, Case{2, 0, 1, true}, Case{2, 1, 0, true}, Case{1, 0, 0, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "stages " << int(c.stages) << " dir " << c.dir << " phy " << c.phy_egress);
        db_.forwarding_stages(c.stages);
        run([&](World &w) {
            Neighbor n = w.egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
            ASSERT_NE(n.nh, nullptr);
            w.packet();
            w.param.flp_dir = c.dir;
            w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
            w.walk.fewa_obj = &n.nh->base;
            w.walk.fewa_adj = n.adj;
            w.walk.fewa_phy_egress = c.phy_egress;
            w.walk.fewa_result = 99;
            EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
            EXPECT_EQ(w.walk.fewa_result, 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), c.sent ? 1u : 0u);
            if (!c.sent) {
                EXPECT_EQ(w.tunnel->out_packets, 0u);
                pak_wirepath_return_buffer(w.pak);
                return;
            }
            EXPECT_EQ(caps[0].ifhandle, kOutIfh);
            EXPECT_EQ(caps[0].node_proto, FIB_PKT_PROTO_IPV4);
            EXPECT_EQ(caps[0].vrf_id, w.v4->vrf_id);
            EXPECT_EQ(caps[0].table_id, w.v4->table_id);
            const uint64_t len = caps[0].bytes.size();
            EXPECT_EQ(w.entry_pair(FIB_PKT_PROTO_IPV4).packets, 1u);
            EXPECT_EQ(w.entry_pair(FIB_PKT_PROTO_IPV4).bytes, len);
            EXPECT_EQ(w.tunnel->out_packets, 1u);
            EXPECT_EQ(w.tunnel->out_bytes, len);
            EXPECT_EQ(w.drops(), 0u);
        });
    }
}

// No interface to send on: a drop counted under the next hop's address protocol.
TEST_F(EncapWalk, NextHopWithoutOutputInterface) {
    run([](World &w) {
        Neighbor n = w.egress.neighbor(kOtherIfh, "2001:db8::5", kRewrite);  // no packet-path record
        w.packet();
        w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        w.walk.fewa_obj = &n.nh->base;
        w.walk.fewa_adj = n.adj;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), kNoOutput);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, kDiscard), 1u);
        EXPECT_TRUE(pak_captures().empty());

        w.packet();  // the hand-off needs the lookup's table
        w.pak->output_idb = w.out;
        w.param.flp_table = nullptr;
        EXPECT_EQ(fib_encap_nh_l2(&w.args, FIB_PROTOCOL_IPV4, FIB_PKT_PROTO_IPV4), kNoOutput);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);
        EXPECT_EQ(w.tunnel->out_packets, 0u);
    });
}

// A table element re-injects the packet into its protocol's switching with the lookup's VRF;
// the node the switching answers takes the packet, none ends the walk quietly.
TEST_F(EncapWalk, TableElementReinjects) {
    run([](World &w) {
        using plat::testing::IpSwitchCall;
        wirepath_node_st *node = plat::testing::wirepath_node_for(w.out, FIB_PKT_PROTO_IPV4);
        w.tunnel->input_blocks[w.tunnel->node_index[FIB_PKT_PROTO_IPV4]].proto_id = 0xabc;

        w.packet();  // no node answered: the packet stays with the caller, nothing counted
        w.pak->input_idb = w.tunnel;
        w.param.flp_dir = 1;
        w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        w.walk.fewa_obj = &w.v4->base;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        auto calls = plat::testing::ip_switch_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, IpSwitchCall::kIpv4);
        EXPECT_EQ(calls[0].word, 1u);
        ASSERT_NE(calls[0].input, nullptr);
        EXPECT_EQ(calls[0].input->proto_id, 0xabcu);
        void *area = nullptr;
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(w.pak, *get_ipv4_hssd_id(), &area), 0);
        EXPECT_EQ(static_cast<uint32_t *>(area)[1], 0x1000000u);
        EXPECT_EQ(w.pak->vrf_id, w.v4->vrf_id);
        EXPECT_TRUE(pak_captures().empty());
        pak_wirepath_return_buffer(w.pak);

        w.packet();  // the answered node takes the packet
        plat::testing::ip_switch_answer(IpSwitchCall::kIpv4, node);
        w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        w.walk.fewa_obj = &w.v4->base;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        EXPECT_EQ(plat::testing::ip_switch_calls().at(1).word, 0u);  // direction 0
        auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].ifhandle, kOutIfh);
        EXPECT_EQ(caps[0].vrf_id, w.v4->vrf_id);
        EXPECT_EQ(w.tunnel->out_packets, 0u);  // not a hand-off of the walk

        w.packet(true);  // IPv6: bit 0 of the area's flags kept, the external flag added
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(w.pak, *get_ipv6_hssd_id(), &area), 0);
        static_cast<uint32_t *>(area)[0] = 0x7;
        w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        w.walk.fewa_obj = &w.v6->base;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);  // no node: nothing sent, nothing counted
        calls = plat::testing::ip_switch_calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2].kind, IpSwitchCall::kIpv6);
        EXPECT_EQ(calls[2].input, nullptr);
        EXPECT_EQ(calls[2].word, 0x200001u);
        EXPECT_EQ(static_cast<uint32_t *>(area)[0], 0x200001u);
        EXPECT_EQ(pak_captures().size(), 1u);
        EXPECT_EQ(w.drops(), 0u);
        pak_wirepath_return_buffer(w.pak);

        w.packet();  // an MPLS table cannot take the packet
        fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_IPV4);
        auto *mpls = reinterpret_cast<fib_table_st *>(ldb.object(FIB_DATA_TYPE_TABLE, sizeof(fib_table_st)));
        mpls->protocol = FIB_PROTOCOL_MPLS;
        w.walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        w.walk.fewa_obj = &mpls->base;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), kUnsupported);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);
    });
}

// ---- Interface elements ----

// Direction 0 records the interface's link adjacency in the packet and sends nothing; any other
// direction sends the packet down the interface's egress chain, counted on the tunnel.
TEST_F(EncapWalk, InterfaceElement) {
    run([](World &w) {
        aib_entry_st *link = w.egress.link_adjacency(kOutIfh);
        ASSERT_NE(link, nullptr);
        w.packet();
        w.walk.fewa_type = FIB_ENCAP_WALK_IDB;
        w.walk.fewa_proto = FIB_PROTOCOL_IPV4;
        w.walk.fewa_ifh = kOutIfh;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        EXPECT_EQ(w.pak->adjacency, link);
        EXPECT_EQ(w.walk.fewa_adj, link);
        EXPECT_EQ(w.pak->output_ifh, kOutIfh);
        EXPECT_TRUE(pak_captures().empty());

        w.walk.fewa_ifh = kOtherIfh;  // no link adjacency
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), kNoOutput);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard), 1u);
        pak_wirepath_return_buffer(w.pak);

        w.packet(true);
        w.param.flp_dir = 1;
        w.walk.fewa_type = FIB_ENCAP_WALK_IDB;
        w.walk.fewa_proto = FIB_PROTOCOL_IPV6;
        w.walk.fewa_ifh = kOutIfh;
        w.pak->adjacency = link;
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].ifhandle, kOutIfh);
        EXPECT_EQ(caps[0].node_proto, FIB_PKT_PROTO_IPV6);
        EXPECT_EQ(caps[0].adjacency, nullptr);
        EXPECT_EQ(w.entry_pair(FIB_PKT_PROTO_IPV6).packets, 1u);
        EXPECT_EQ(w.tunnel->out_bytes, caps[0].bytes.size());

        plat::testing::wirepath_idb_define(kOtherIfh, "no-nodes", {}, false);
        for (const uint32_t ifh : {kOtherIfh, 0x999u}) {  // no nodes; no record
            w.packet(true);
            w.param.flp_dir = 1;
            w.walk.fewa_type = FIB_ENCAP_WALK_IDB;
            w.walk.fewa_proto = FIB_PROTOCOL_IPV6;
            w.walk.fewa_ifh = ifh;
            EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), kNoOutput);
            pak_wirepath_return_buffer(w.pak);
        }
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, kDiscard), 2u);
        EXPECT_EQ(pak_captures().size(), 1u);
    });
}

// ---- Destination elements ----

// A destination that resolves to a next hop with an adjacency goes on to that next hop's
// egress: the packet leaves on the neighbour's interface.
TEST_F(EncapWalk, DestinationResolvesToTheEgress) {
    run([](World &w) {
        Neighbor n = w.egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
        ASSERT_NE(w.egress.route(w.v4, "198.51.100.0", 24, n), nullptr);
        const Bytes dst = addr_bytes("198.51.100.7"), src = addr_bytes("10.0.0.1");
        w.packet();
        w.walk.fewa_type = FIB_ENCAP_WALK_DST;
        w.walk.fewa_proto = FIB_PROTOCOL_IPV4;
        w.walk.fewa_src = src.data();
        w.walk.fewa_dst = dst.data();
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        EXPECT_EQ(w.param.flp_key.length, 32u);
        EXPECT_EQ(w.param.flp_key.addr, dst.data());
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].ifhandle, kOutIfh);
        EXPECT_EQ(caps[0].adjacency, n.adj);
        EXPECT_EQ(w.tunnel->out_packets, 1u);
        EXPECT_EQ(w.drops(), 0u);
    });
}

// A failed lookup is counted by its result: on a two-stage ingress by the result table under
// the packet's protocol (results from 12 on as unsupported); elsewhere, for a destination that
// allows no glean, by the result table under the destination's protocol (from 12 on as a
// discard). A destination that allows glean goes to the glean set-up.
TEST_F(EncapWalk, FailedLookupsCountedByResult) {
    struct Case {
        const char *name;
        const char *dst;
        uint8_t stages;
        bool glean_ok;
        uint32_t result;
        uint32_t counter;  // under the packet's protocol (IPv6 here) on two stages, else IPv4
        uint32_t code;
    };
    const Case cases[] = {
        {"no route, two-stage", "203.0.113.1", 2, false, 5, kNoRouteDrop, kNoOutput},
        {"no path, two-stage", "203.0.114.1", 2, false, 6, kNoAdjDrop, kNoOutput},
        {"null0 unreachable, two-stage", "203.0.115.1", 2, false, 13, kUnsupportedCtr, kNoOutput},
        {"no route, single-stage", "203.0.113.1", 1, false, 5, kNoRouteDrop, kUnsupported},
        {"null0, single-stage", "203.0.116.1", 1, false, 9, kNull0Drop, kUnsupported},
        {"null0 unreachable, single-stage", "203.0.115.1", 1, false, 13, kDiscard, kUnsupported},
        {"glean allowed, not set up", "203.0.113.1", 1, true, 5, kNoRouteDrop, kNoOutput},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db_.forwarding_stages(c.stages);
        run([&](World &w) {
            fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_IPV4);
            w.db.route(w.v4, addr_bytes("203.0.114.0").data(), 24);  // no load info
            auto special = [&](uint32_t flags) {
                fib_nh_base_st *nh = ldb.nh(kOutIfh, 2u << 3);
                nh->adj = 1;  // null0
                nh->base.flags = flags;
                return &nh->base;
            };
            w.db.route(w.v4, addr_bytes("203.0.115.0").data(), 24)->ldi = ldb.ldi({special(0x400000)});
            w.db.route(w.v4, addr_bytes("203.0.116.0").data(), 24)->ldi = ldb.ldi({special(0)});
            const Bytes dst = addr_bytes(c.dst), src = addr_bytes("10.0.0.1");
            w.packet();
            w.details.fib_protocol = FIB_PROTOCOL_IPV6;  // the packet as it entered the tunnel
            w.walk.fewa_type = FIB_ENCAP_WALK_DST;
            w.walk.fewa_proto = FIB_PROTOCOL_IPV4;
            w.walk.fewa_src = src.data();
            w.walk.fewa_dst = dst.data();
            w.walk.fewa_glean_ok = c.glean_ok ? 1 : 0;
            EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), c.code);
            EXPECT_EQ(w.walk.fewa_result, c.result);
            EXPECT_EQ(w.pak->adjacency, nullptr);
            EXPECT_EQ(w.drops(), 1u);
            EXPECT_EQ(
                w.counter(c.stages == 2 && c.result < 12 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4, c.counter),
                1u);
            EXPECT_TRUE(pak_captures().empty());
            pak_wirepath_return_buffer(w.pak);
        });
    }
}

// ---- Counters under concurrent hand-offs ----

// Four packet threads handing packets off through the same tunnel lose no count.
TEST_F(EncapWalk, EntryCountersUnderThreads) {
    run([](World &w) {
        constexpr int kThreads = 4, kPackets = 3000;
        const Bytes bytes = pkt::Builder().ipv4().udp().payload(10).bytes();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                fib_lookup_param_st param{};
                fib_encap_args_st args{};
                args.fea_lkup_param = &param;
                args.fea_entry_idb = w.tunnel;
                args.fea_entry_pnum = FIB_PKT_PROTO_IPV4;
                param.flp_table = w.v4;
                for (int i = 0; i < kPackets; ++i) {
                    pak_wirepath_type *pak = plat::testing::pak_create(bytes, FIB_PKT_PROTO_IPV4);
                    pak->output_idb = w.out;
                    param.flp_pak = pak;
                    if (fib_encap_nh_l2(&args, FIB_PROTOCOL_IPV4, FIB_PKT_PROTO_IPV4) != 0) {
                        ADD_FAILURE() << "hand-off failed";
                        return;
                    }
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        const uint64_t n = uint64_t{kThreads} * kPackets;
        EXPECT_EQ(w.entry_pair(FIB_PKT_PROTO_IPV4).packets, n);
        EXPECT_EQ(w.entry_pair(FIB_PKT_PROTO_IPV4).bytes, n * bytes.size());
        EXPECT_EQ(w.tunnel->out_packets, n);
        EXPECT_EQ(w.tunnel->out_bytes, n * bytes.size());
    });
}

}  // namespace
