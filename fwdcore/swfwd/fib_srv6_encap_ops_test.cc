// SRv6 transit operations through the rewrite entry: packets encapsulated or given an SRH by
// insertion leave on the neighbour's interface and are read back from a pcap by tshark; the
// uSID merge of two carriers; the packet-too-big punts; refusals and their counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "aib_types.h"
#include "fib_encap.h"
#include "fib_srv6.h"
#include "fib_stats.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_srv6.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "fibdb/walk_client.h"
#include "packets.h"
#include "plat/srv6_pkt_util.h"
#include "plat/testing.h"
#include "plat/testing_ip_sw.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"
#include "tshark.h"

namespace {

using fib::testing::EgressDb;
using fib::testing::FibDb;
using fib::testing::Neighbor;
using fib::testing::sid_bytes;
using fib::testing::Srv6Db;
using plat::testing::pak_captures;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBadArg = 0x4ff40200;
constexpr uint32_t kInIfh = 0x100, kOutIfh = 0x200;
constexpr uint32_t kMtu = 1500;
const Bytes kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x86, 0xdd};

// One level of the data record: transit code, SID format and its SIDs (first segment first,
// as a path reads; stored last segment first).
struct Level {
    uint32_t transit;
    std::vector<std::string> path;
    uint32_t sid_fmt = 0;
};

struct World {
    World(FibDb &d, aib::testing::AibDb &a) : db(d), egress(d, a), sdb(d), s(d) {
        v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        v4_live = sdb.ip_counters(FIB_PROTOCOL_IPV4);
        v6_live = sdb.ip_counters(FIB_PROTOCOL_IPV6);
        in = egress.egress_interface(kInIfh, "Gi0/0/0/0");
        out = egress.egress_interface(kOutIfh, "Gi0/0/0/1");
        n6 = egress.neighbor(kOutIfh, "2001:db8:ff::1", kRewrite);
        out_idb = fib::testing::interface_with(db, kOutIfh);
        auto *ext = fib::testing::ip_ext(db, out_idb, FIB_PROTOCOL_IPV6, v6);
        if (ext != nullptr) {
            reinterpret_cast<fib_idb_ext_st *>(ext)->mtu = kMtu;
        }
        s.global({.src = "2001:db8:a::1", .hop_limit = 50, .tc_flags = FIB_SRV6_GBL_PROPAGATE});
    }
    bool ready() const { return v6 != nullptr && n6.nh != nullptr; }

    // The record of a transit policy.
    void policy(const std::vector<Level> &levels) {
        data = {};
        uint32_t a = 0;
        for (size_t l = 0; l < levels.size(); ++l) {
            data.transit_oper[l] = levels[l].transit;
            data.sid_fmt[l] = levels[l].sid_fmt;
            data.num_addrs[l] = static_cast<uint8_t>(levels[l].path.size());
            for (size_t k = levels[l].path.size(); k-- > 0;) {
                std::memcpy(data.addrs[a++], sid_bytes(levels[l].path[k]).data(), 16);
            }
        }
        data.num_lvl_with_srv6_encap_lvls = static_cast<uint8_t>(levels.size());
        std::memcpy(data.src_addr, sid_bytes("2001:db8:a::1").data(), 16);
        data.flow_label = 0x12345;
        data.table = v6;
    }
    // Runs the rewrite entry on a packet from `in_ifh` toward the neighbour.
    uint32_t rewrite(const pkt::Builder &b, uint32_t in_ifh = kInIfh, uint32_t flag = 0,
                     bool want_punted = true) {
        inner = b.bytes();
        return rewrite(b.pak(), in_ifh, flag, want_punted);
    }
    // The same for an IPv6 packet of these bytes (what an earlier hop sent).
    uint32_t rewrite(const Bytes &ipv6) {
        inner = ipv6;
        pak_wirepath_type *p = plat::testing::pak_create(ipv6, FIB_PKT_PROTO_IPV6, 128);
        p->pkt_type = 2;
        return rewrite(p);
    }
    uint32_t rewrite(pak_wirepath_type *p, uint32_t in_ifh = kInIfh, uint32_t flag = 0, bool want_punted = true) {
        plat::testing::pak_clear_captures();
        plat::testing::ip_punts_clear();
        pak = p;
        pak->input_ifh = in_ifh;
        pak->input_idb = in_ifh == kInIfh ? in : nullptr;
        pak->output_ifh = kOutIfh;
        pak->output_idb = out;  // as the lookup left it
        EXPECT_EQ(fib_set_nh_cookie_in_pak(pak, n6.nh), 0u);
        punted = 7;
        const uint32_t proto = pak->proto_id == FIB_PKT_PROTO_IPV6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
        const uint32_t rc =
            fib_encap_srv6_rewrite_hdlr_int(proto, pak, &data, flag, want_punted ? &punted : nullptr);
        return rc;
    }
    uint64_t counter(uint32_t protocol, uint32_t index) const {
        return (protocol == FIB_PROTOCOL_IPV6 ? v6_live : v4_live)[index];
    }

    FibDb &db;
    EgressDb egress;
    fib::testing::SwfwdDb sdb;
    Srv6Db s;
    fib_table_st *v4 = nullptr, *v6 = nullptr;
    uint64_t *v4_live = nullptr, *v6_live = nullptr;
    Neighbor n6;
    wirepath_idb_st *in = nullptr, *out = nullptr;
    fib_idb_st *out_idb = nullptr;  // the egress interface's record, with its IPv6 table and MTU
    fib_encap_srv6_data_st data{};
    pak_wirepath_type *pak = nullptr;
    Bytes inner;
    uint32_t punted = 0;
};

class Srv6Transit : public fib::testing::WalkClientTest<World> {};

pkt::Builder v6_packet() {
    return pkt::Builder()
        .ipv6({.src = "2001:db8::1",
               .dst = "2001:db8:9::9",
               .traffic_class = 0x48,
               .flow_label = 0xbeef,
               .hop_limit = 33})
        .udp()
        .payload(16);
}
pkt::Builder v4_packet() {
    return pkt::Builder().ipv4({.src = "10.0.0.1", .dst = "198.51.100.7", .tos = 0x28}).udp().payload(16);
}

// The transit cases: each packet leaves once, with the headers tshark reads back.
TEST_F(Srv6Transit, PacketsLeaveWithTheirSrv6Headers) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // An IPv6 header to be cut off (transit code 7), then an Ethernet frame with an IPv4 packet.
    const pkt::Builder l2 = pkt::Builder()
                                .ipv6({.next_header = 143})
                                .raw({0x02, 0, 0, 0, 0, 0x0a, 0x02, 0, 0, 0, 0, 0x0b, 0x08, 0x00})
                                .ipv4({.src = "10.9.0.1", .dst = "10.9.0.2"})
                                .udp()
                                .payload(8);
    struct Case {
        const char *name;
        std::vector<Level> levels;
        pkt::Builder packet;
        std::vector<std::string> want;  // tshark fields below, as printed
    };
    const std::vector<std::string> fields = {"ipv6.dst",
                                             "ipv6.nxt",
                                             "ipv6.plen",
                                             "ipv6.hlim",
                                             "ipv6.tclass",
                                             "ipv6.flow",
                                             "ipv6.routing.type",
                                             "ipv6.routing.segleft",
                                             "ipv6.routing.srh.addr",
                                             "ipv6.routing.nxt"};
    const std::vector<Case> cases = {
        {"one reduced SID, IPv6 inside",
         {{5, {"fc00:1::"}}},
         v6_packet(),
         {"fc00:1::,2001:db8:9::9", "41,17", "64,24", "50,33", "0x00000048,0x00000048", "0x012345,0x00beef",
          "", "", "", ""}},
        {"one reduced SID, IPv4 inside",
         {{5, {"fc00:1::"}}},
         v4_packet(),
         {"fc00:1::", "4", "44", "50", "0x00000028", "0x012345", "", "", "", ""}},
        {"one reduced SID, Ethernet inside",
         {{7, {"fc00:1::"}}},
         l2,
         {"fc00:1::", "143", "50", "50", "0x00000000", "0x012345", "", "", "", ""}},
        {"code 4, one SID",
         {{4, {"fc00:1::"}}},
         v6_packet(),
         {"fc00:1::,2001:db8:9::9", "43,17", "88,24", "50,33", "0x00000048,0x00000048", "0x012345,0x00beef",
          "4", "0", "fc00:1::", "41"}},
        {"3 + 2 SIDs in one header",
         {{4, {"fc00:1::", "fc00:2::", "fc00:3::"}}, {2, {"fc00:4::", "fc00:5::"}}},
         v6_packet(),
         {"fc00:4::,2001:db8:9::9", "43,17", "152,24", "50,33", "0x00000048,0x00000048", "0x012345,0x00beef",
          "4", "4", "fc00:3::,fc00:2::,fc00:1::,fc00:5::,fc00:4::", "41"}},
        {"uSID merge of overlay and underlay",
         {{5, {"fc00:0:1:e000::"}, SRV6_PKT_UTIL_SID_FMT_USID_F3216},
          {1, {"fc00:0:2::"}, SRV6_PKT_UTIL_SID_FMT_USID_F3216}},
         v6_packet(),
         {"fc00:0:2:1:e000::,2001:db8:9::9", "41,17", "64,24", "50,33", "0x00000048,0x00000048",
          "0x012345,0x00beef", "", "", "", ""}},
        {"two carriers with headers of their own: no merge",
         {{5, {"fc00:0:1:e000::"}, SRV6_PKT_UTIL_SID_FMT_USID_F3216},
          {5, {"fc00:0:2::"}, SRV6_PKT_UTIL_SID_FMT_USID_F3216}},
         v6_packet(),
         {"fc00:0:2::,fc00:0:1:e000::,2001:db8:9::9", "41,41,17", "104,64,24", "50,50,33",
          "0x00000048,0x00000048,0x00000048", "0x012345,0x012345,0x00beef", "", "", "", ""}},
        {"insertion of two SIDs",
         {{2, {"fc00:1::", "fc00:2::"}}},
         v6_packet(),
         {"fc00:1::", "43", "80", "33", "0x00000048", "0x00beef", "4", "2",
          "2001:db8:9::9,fc00:2::,fc00:1::", "17"}},
        {"reduced insertion",
         {{3, {"fc00:1::", "fc00:2::"}}},
         v6_packet(),
         {"fc00:1::", "43", "64", "33", "0x00000048", "0x00beef", "4", "2", "2001:db8:9::9,fc00:2::", "17"}},
    };
    const std::string pcap = ::testing::TempDir() + "srv6_transit_" + std::to_string(getpid()) + ".pcap";
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.policy(c.levels);
            ASSERT_EQ(w.rewrite(c.packet), 0u);
            EXPECT_EQ(w.punted, 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            EXPECT_EQ(caps[0].ifhandle, kOutIfh);
            EXPECT_EQ(caps[0].proto_id, FIB_PKT_PROTO_IPV6);
            if (c.levels[0].transit >= 4 && c.levels[0].transit <= 5) {
                // Encapsulation keeps the packet whole behind the new headers.
                ASSERT_GE(caps[0].bytes.size(), w.inner.size());
                EXPECT_EQ(Bytes(caps[0].bytes.end() - static_cast<long>(w.inner.size()), caps[0].bytes.end()),
                          w.inner);
            }
            sent.push_back(caps[0]);
        }
        ASSERT_TRUE(plat::testing::pcap_write(pcap, sent));
        const auto rows = pkt::tshark_fields(pcap, fields);
        std::remove(pcap.c_str());
        ASSERT_EQ(rows.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(rows[i], cases[i].want);
        }
    });
}

// What left, read back by tshark: one row per captured packet with `fields`. Each packet's first
// IPv6 payload length must count its real bytes (behind a 14-byte Ethernet header).
std::vector<std::vector<std::string>> dissect(const std::vector<plat::testing::PakCapture> &sent,
                                              std::vector<std::string> fields) {
    const std::string pcap = ::testing::TempDir() + "srv6_dissect_" + std::to_string(getpid()) + ".pcap";
    EXPECT_TRUE(plat::testing::pcap_write(pcap, sent));
    fields.insert(fields.end(), {"frame.len", "ipv6.plen"});
    auto rows = pkt::tshark_fields(pcap, fields);
    std::remove(pcap.c_str());
    EXPECT_EQ(rows.size(), sent.size());
    for (auto &row : rows) {
        const std::string plen = row.back().substr(0, row.back().find(','));
        EXPECT_EQ(std::stoul(plen) + 40 + 14, std::stoul(row[row.size() - 2])) << "payload length vs bytes";
        row.resize(row.size() - 2);
    }
    return rows;
}

// Each case's `want` against the row of its packet.
template <typename Case>
void expect_rows(const std::vector<std::vector<std::string>> &rows, const std::vector<Case> &cases) {
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i], cases[i].want);
    }
}

// A packet sent to a binding SID. Under an encapsulating policy the inner packet goes on to its
// next segment (segments left and destination) before the outer header goes on: the policy's
// tail, which removes that header, must not send it back to the binding SID. Under an inserting
// policy the packet's own SRH is left for the tail, which takes the next segment from it.
TEST_F(Srv6Transit, BindingSidPolicies) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string bsid = "fc00:b::6", s1 = "2001:db8:1::1", s0 = "2001:db8::1:0";
    const pkt::Builder arriving = pkt::Builder()
                                      .ipv6({.src = "2001:db8::1", .dst = bsid, .hop_limit = 33})
                                      .srh({.segments = {s0, s1, bsid}, .segments_left = 2})
                                      .udp()
                                      .payload(16);
    struct Case {
        const char *name;
        uint32_t code;
        std::vector<Level> levels;
        std::vector<std::string> want;  // tshark fields below, outer header first
    };
    const std::vector<std::string> fields = {"ipv6.dst", "ipv6.hlim", "ipv6.routing.segleft",
                                             "ipv6.routing.srh.addr", "_ws.expert.message"};
    const std::string inner_srh = "2001:db8::1:0,2001:db8:1::1,fc00:b::6";
    const std::vector<Case> cases = {
        {"End.B6.Encaps",
         14,
         {{4, {"fc00:1::", "fc00:2::"}}},
         {"fc00:1::," + s1, "50,32", "1,1", "fc00:2::,fc00:1::," + inner_srh, ""}},
        {"End.B6.Encaps.Red, one SID",
         27,
         {{5, {"fc00:1::"}}},
         {"fc00:1::," + s1, "50,32", "1", inner_srh, ""}},
        {"code 71, reduced encapsulation",
         71,
         {{5, {"fc00:1::", "fc00:2::"}}},
         {"fc00:1::," + s1, "50,32", "1,1", "fc00:2::," + inner_srh, ""}},
        {"insert code under an encapsulating policy",
         13,
         {{4, {"fc00:1::"}}},
         {"fc00:1::," + s1, "50,32", "0,1", "fc00:1::," + inner_srh, ""}},
        {"End.B6.Insert",
         13,
         {{2, {"fc00:1::", "fc00:2::"}}},
         {"fc00:1::", "32", "1,2", "fc00:2::,fc00:1::," + inner_srh, ""}},
        {"End.B6.Insert.Red",
         26,
         {{3, {"fc00:1::", "fc00:2::"}}},
         {"fc00:1::", "32", "1,2", "fc00:2::," + inner_srh, ""}},
    };
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.policy(c.levels);
            w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
            w.data.end_oper[0] = c.code;
            ASSERT_EQ(w.rewrite(arriving), 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            sent.push_back(caps[0]);
        }
        expect_rows(dissect(sent, fields), cases);
    });
}

// End.B6.Encaps and End.B6.Encaps.Red push an outer IPv6 header (RFC 8986 4.13, 4.14) whatever
// the policy's transit code: under a policy that inserts, the packet is followed hop by hop through
// this library's endpoints. The binding SID encapsulates and sends the inner packet on to its next
// segment; the policy's first segment (End) sends it to the tail; the tail (End with PSP and USD)
// removes the outer header; the segment after the binding SID (End) takes its next segment. At
// every hop the packet carries one routing header per IPv6 header.
TEST_F(Srv6Transit, BindingSidEncapsulatesUnderAnInsertingPolicy) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string bsid = "fc00:b::6", s1 = "2001:db8:1::1", s0 = "2001:db8::1:0";
    const pkt::Builder arriving = pkt::Builder()
                                      .ipv6({.src = "2001:db8::1", .dst = bsid, .hop_limit = 33})
                                      .srh({.segments = {s0, s1, bsid}, .segments_left = 2})
                                      .udp()
                                      .payload(16);
    struct Hop {
        uint32_t code;                   // the endpoint behaviour of the hop's SID
        std::vector<std::string> want;   // tshark fields below, outer header first
    };
    struct Case {
        const char *name;
        uint32_t code;
        Level policy;
        std::vector<std::string> binding_sid;  // what leaves the binding SID
    };
    const std::vector<Hop> after = {
        {1, {"fc00:2::," + s1, "0,1", ""}},  // the policy's first segment
        {29, {s1, "1", ""}},                 // the policy's tail
        {1, {s0, "0", ""}},                  // the segment after the binding SID
    };
    const std::vector<Case> cases = {
        {"End.B6.Encaps under H.Insert", 14, {2, {"fc00:1::", "fc00:2::"}}, {"fc00:1::," + s1, "1,1", ""}},
        {"End.B6.Encaps.Red under H.Insert.Red", 27, {3, {"fc00:1::", "fc00:2::"}}, {"fc00:1::," + s1, "1,1", ""}},
        {"End.B6.Encaps under H.Insert.Red", 14, {3, {"fc00:1::", "fc00:2::"}}, {"fc00:1::," + s1, "1,1", ""}},
    };
    run([&](World &w) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<plat::testing::PakCapture> sent;
            std::vector<std::vector<std::string>> want = {c.binding_sid};
            w.policy({c.policy});
            w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
            w.data.end_oper[0] = c.code;
            ASSERT_EQ(w.rewrite(arriving), 0u);
            ASSERT_EQ(pak_captures().size(), 1u);
            sent.push_back(pak_captures()[0]);
            for (const Hop &h : after) {
                SCOPED_TRACE("hop of code " + std::to_string(h.code));
                w.policy({});
                w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
                w.data.end_oper[0] = h.code;
                ASSERT_EQ(w.rewrite(sent.back().bytes), 0u);
                EXPECT_EQ(w.punted, 0u);
                ASSERT_EQ(pak_captures().size(), 1u);
                sent.push_back(pak_captures()[0]);
                want.push_back(h.want);
            }
            auto rows = dissect(sent, {"ipv6.dst", "ipv6.routing.type", "ipv6.routing.segleft",
                                       "_ws.expert.message"});
            ASSERT_EQ(rows.size(), want.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE("packet " + std::to_string(i));
                // One segment routing header (type 4) per IPv6 header.
                std::string one_each = "4";
                for (long k = std::count(rows[i][0].begin(), rows[i][0].end(), ','); k > 0; --k) {
                    one_each += ",4";
                }
                EXPECT_EQ(rows[i][1], one_each) << "routing headers of " << rows[i][0];
                rows[i].erase(rows[i].begin() + 1);
                EXPECT_EQ(rows[i], want[i]);
            }
        }
    });
}

// Binding SIDs whose policy inserts (H.Insert, H.Insert.Red) keep the insertion: the packet
// leaves with the policy's SRH in front of its own. Followed hop by hop through this library's
// endpoints: the policy's first segment (End); the policy's tail, where the policy's SRH is used
// up and processing goes on to the packet's own SRH (RFC 8986 4.1, S02-S03), which names the
// segment after the binding SID; that segment, which takes the packet on to the last one. The
// tail and the segment after it run End, or End with PSP, which removes the SRH it empties and
// leaves the used one.
TEST_F(Srv6Transit, BindingSidInsertionReachesTheSegmentAfterThePolicy) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string bsid = "fc00:b::6", s1 = "2001:db8:1::1", s0 = "2001:db8::1:0";
    const pkt::Builder arriving = pkt::Builder()
                                      .ipv6({.src = "2001:db8::1", .dst = bsid, .hop_limit = 33})
                                      .srh({.segments = {s0, s1, bsid}, .segments_left = 2})
                                      .udp()
                                      .payload(16);
    const std::string own = "2001:db8::1:0,2001:db8:1::1,fc00:b::6";
    const std::vector<std::string> fields = {"ipv6.dst", "ipv6.hlim", "ipv6.routing.segleft",
                                             "ipv6.routing.srh.addr", "ipv6.routing.nxt", "_ws.expert.message"};
    using Row = std::vector<std::string>;
    struct Case {
        const char *name;
        Level policy;
        uint32_t end_code;      // of the tail and the segment after the binding SID
        std::vector<Row> want;  // binding SID, first segment, tail, segment after: outer first
    };
    const Level insert = {2, {"fc00:1::", "fc00:2::"}}, insert_red = {3, {"fc00:1::", "fc00:2::"}};
    const std::string full = "fc00:2::,fc00:1::," + own, reduced = "fc00:2::," + own;
    const std::vector<Case> cases = {
        {"H.Insert, End",
         insert,
         1,
         {{"fc00:1::", "32", "1,2", full, "43,17", ""},
          {"fc00:2::", "31", "0,2", full, "43,17", ""},
          {s1, "30", "0,1", full, "43,17", ""},
          {s0, "29", "0,0", full, "43,17", ""}}},
        {"H.Insert.Red, End",
         insert_red,
         1,
         {{"fc00:1::", "32", "1,2", reduced, "43,17", ""},
          {"fc00:2::", "31", "0,2", reduced, "43,17", ""},
          {s1, "30", "0,1", reduced, "43,17", ""},
          {s0, "29", "0,0", reduced, "43,17", ""}}},
        {"H.Insert, End with PSP",
         insert,
         2,
         {{"fc00:1::", "32", "1,2", full, "43,17", ""},
          {"fc00:2::", "31", "0,2", full, "43,17", ""},
          {s1, "30", "0,1", full, "43,17", ""},
          {s0, "29", "0", "fc00:2::,fc00:1::", "17", ""}}},
        {"H.Insert.Red, End with PSP",
         insert_red,
         2,
         {{"fc00:1::", "32", "1,2", reduced, "43,17", ""},
          {"fc00:2::", "31", "0,2", reduced, "43,17", ""},
          {s1, "30", "0,1", reduced, "43,17", ""},
          {s0, "29", "0", "fc00:2::", "17", ""}}},
    };
    run([&](World &w) {
        for (const Case &c : cases) {
            for (const uint32_t code : {13u, 26u, 71u}) {
                SCOPED_TRACE(std::string(c.name) + ", binding SID code " + std::to_string(code));
                std::vector<plat::testing::PakCapture> sent;
                w.policy({c.policy});
                w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
                w.data.end_oper[0] = code;
                ASSERT_EQ(w.rewrite(arriving), 0u);
                ASSERT_EQ(pak_captures().size(), 1u);
                sent.push_back(pak_captures()[0]);
                for (const uint32_t hop : {1u, c.end_code, c.end_code}) {
                    SCOPED_TRACE("hop " + std::to_string(sent.size()) + " of code " + std::to_string(hop));
                    w.policy({});
                    w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
                    w.data.end_oper[0] = hop;
                    const uint32_t rc = w.rewrite(sent.back().bytes);
                    EXPECT_EQ(rc, 0u);
                    EXPECT_EQ(w.punted, 0u);
                    const auto caps = pak_captures();
                    EXPECT_EQ(caps.size(), 1u);
                    if (rc != 0 || caps.size() != 1) {
                        break;  // lost at this hop; the other cases still run
                    }
                    sent.push_back(caps[0]);
                }
                const auto rows = dissect(sent, fields);
                EXPECT_EQ(rows.size(), c.want.size()) << "packets that left";
                for (size_t i = 0; i < rows.size() && i < c.want.size(); ++i) {
                    SCOPED_TRACE("packet " + std::to_string(i));
                    EXPECT_EQ(rows[i], c.want[i]);
                }
            }
        }
    });
}

// An SRH inserted into a packet that carries a Hop-by-Hop header goes behind that header, which
// must stay first, and takes over its next header; a binding SID's inserted SRH goes in front of
// the packet's own.
TEST_F(Srv6Transit, InsertionKeepsHopByHopFirst) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const pkt::Builder transit =
        pkt::Builder().ipv6({.dst = "2001:db8:9::9", .hop_limit = 33}).hop_by_hop().udp().payload(16);
    const pkt::Builder to_bsid = pkt::Builder()
                                     .ipv6({.dst = "fc00:b::6", .hop_limit = 33})
                                     .hop_by_hop()
                                     .srh({.segments = {"2001:db8:1::1", "fc00:b::6"}, .segments_left = 1})
                                     .udp()
                                     .payload(16);
    struct Case {
        const char *name;
        std::vector<Level> levels;
        uint32_t binding_code;  // 0: a transit packet
        const pkt::Builder &packet;
        std::vector<std::string> want;
    };
    const std::vector<std::string> fields = {"ipv6.dst",
                                             "ipv6.nxt",
                                             "ipv6.hopopts.nxt",
                                             "ipv6.routing.segleft",
                                             "ipv6.routing.srh.addr",
                                             "ipv6.routing.nxt",
                                             "_ws.expert.message"};
    const std::vector<Case> cases = {
        {"insertion",
         {{2, {"fc00:1::", "fc00:2::"}}},
         0,
         transit,
         {"fc00:1::", "0", "43", "2", "2001:db8:9::9,fc00:2::,fc00:1::", "17", ""}},
        {"reduced insertion",
         {{3, {"fc00:1::", "fc00:2::"}}},
         0,
         transit,
         {"fc00:1::", "0", "43", "2", "2001:db8:9::9,fc00:2::", "17", ""}},
        {"binding SID insertion",
         {{2, {"fc00:1::", "fc00:2::"}}},
         13,
         to_bsid,
         {"fc00:1::", "0", "43", "1,1", "fc00:2::,fc00:1::,2001:db8:1::1,fc00:b::6", "43,17", ""}},
    };
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.policy(c.levels);
            if (c.binding_code != 0) {
                w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
                w.data.end_oper[0] = c.binding_code;
            }
            ASSERT_EQ(w.rewrite(c.packet), 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            sent.push_back(caps[0]);
        }
        expect_rows(dissect(sent, fields), cases);
    });
}

// A packet from an interface that would not fit the egress MTU once encapsulated is punted as
// too big (ICMPv6, or the IPv4 punt with its reason) with MTU - 64; a local packet is exempt.
TEST_F(Srv6Transit, PacketTooBig) {
    run([](World &w) {
        w.policy({{5, {"fc00:1::"}}});
        // IPv6: 1436 + 64 = 1500 fits; one byte more does not.
        auto v6_of = [](size_t len) { return pkt::Builder().ipv6().udp().payload(len - 48); };
        ASSERT_EQ(w.rewrite(v6_of(1436)), 0u);
        EXPECT_EQ(pak_captures().size(), 1u);
        EXPECT_TRUE(plat::testing::ip_punts().empty());

        ASSERT_EQ(w.rewrite(v6_of(1437)), 0u);
        EXPECT_TRUE(pak_captures().empty());
        auto punts = plat::testing::ip_punts();
        ASSERT_EQ(punts.size(), 1u);
        EXPECT_EQ(punts[0].call, "ipv6_sw_pass_for_icmp");
        EXPECT_EQ(punts[0].type, 2u);
        EXPECT_EQ(punts[0].parameter, kMtu - 64);
        EXPECT_EQ(punts[0].bytes, w.inner) << "no SRv6 header was added";

        // IPv4, 24 bytes below the MTU: the IPv4 area says why.
        ASSERT_EQ(w.rewrite(pkt::Builder().ipv4().udp().payload(kMtu - 24 - 28)), 0u);
        EXPECT_TRUE(pak_captures().empty());
        punts = plat::testing::ip_punts();
        ASSERT_EQ(punts.size(), 1u);
        EXPECT_EQ(punts[0].call, "ip_punt");
        ASSERT_EQ(punts[0].ipv4_area.size(), 20u);
        uint16_t pmtu = 0;
        uint32_t why = 0;
        std::memcpy(&pmtu, punts[0].ipv4_area.data() + 16, 2);
        std::memcpy(&why, punts[0].ipv4_area.data() + 8, 4);
        EXPECT_EQ(pmtu, kMtu - 64);
        EXPECT_EQ(why, 0x03040001u);
        EXPECT_NE(punts[0].ipv4_area[5] & 0x04, 0);

        // The same packet sent by the router itself is encapsulated.
        ASSERT_EQ(w.rewrite(pkt::Builder().ipv4().udp().payload(kMtu - 24 - 28), 0), 0u);
        EXPECT_EQ(pak_captures().size(), 1u);
        EXPECT_TRUE(plat::testing::ip_punts().empty());
    });
}

// Refusals: insertion into an IPv4 packet, into a packet whose payload length claims more than
// its bytes, an unknown transit code; the drop is counted and the packet stays the caller's,
// unchanged.
TEST_F(Srv6Transit, RefusedTransitIsCountedAndLeavesThePacket) {
    run([](World &w) {
        struct Case {
            const char *name;
            uint32_t transit;
            pkt::Builder packet;
            uint32_t want;
            uint32_t in_ifh = kInIfh;  // 0: sent by the router, whose packets skip the MTU check
        };
        // An IPv6 packet of `bytes` in all.
        auto v6_of = [](size_t bytes) { return pkt::Builder().ipv6().udp().payload(bytes - 48); };
        const Case cases[] = {
            {"insertion into IPv4", 2, v4_packet(), kBadArg},
            {"insertion, payload length beyond the bytes", 2,
             pkt::Builder().ipv6({.payload_length = 300}).udp().payload(8), kBadArg},
            {"reduced insertion, payload length one byte beyond", 3,
             pkt::Builder().ipv6({.payload_length = 17}).hop_by_hop().udp(), kBadArg},
            {"unknown transit code", 8, v6_packet(), 0x4ff40400},
            // The outer payload length holds 65,535 bytes: the 24-byte SRH and the packet.
            {"encapsulation one byte past the outer payload length", 4, v6_of(65512), kBadArg, 0},
            {"reduced encapsulation (no SRH) of a packet past it", 5, v6_of(65536), kBadArg, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.policy({{c.transit, {"fc00:1::"}}});
            const uint32_t proto =
                c.packet.proto_id() == FIB_PKT_PROTO_IPV4 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6;
            const uint64_t before = w.counter(proto, FIB_GS_encapsulation_failed_drop);
            EXPECT_EQ(w.rewrite(c.packet, c.in_ifh), c.want);
            EXPECT_EQ(w.counter(proto, FIB_GS_encapsulation_failed_drop), before + 1);
            EXPECT_TRUE(pak_captures().empty());
            EXPECT_EQ(plat::testing::pak_bytes(w.pak, true), w.inner);
            pak_wirepath_return_buffer(w.pak);
        }
        // The largest that fits leaves with a payload length of 65,535.
        w.policy({{4, {"fc00:1::"}}});
        ASSERT_EQ(w.rewrite(v6_of(65511), 0), 0u);
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        ASSERT_EQ(caps[0].bytes.size(), 40u + 24u + 65511u);
        EXPECT_EQ(caps[0].bytes[4] << 8 | caps[0].bytes[5], 0xffff);
    });
}

// The endpoint stage's outcomes through the punt exit: each punt reason hands the packet to its
// path and counts it; a drop counts a discard and leaves the packet; without a punted word only
// the code comes back.
TEST_F(Srv6Transit, PuntExitByReason) {
    run([](World &w) {
        auto local_sid = [](std::vector<std::string> segments, uint8_t sl, uint8_t hop_limit = 64) {
            return pkt::Builder()
                .ipv6({.dst = "fc00:1::", .hop_limit = hop_limit})
                .srh({.segments = std::move(segments), .segments_left = sl})
                .udp()
                .payload(8);
        };
        struct Case {
            const char *name;
            uint32_t end_oper;
            pkt::Builder packet;
            uint32_t want_rc, want_punted;
            const char *call;  // punt path that took it ("" none)
            uint32_t icmp_type;
            uint32_t counter;
        };
        const std::vector<Case> cases = {
            {"OAM SID: local delivery", 40, local_sid({"fc00:9::", "fc00:1::"}, 1), FIB_SRV6_ZERK_PUNTED, 1,
             "ipv6_sw_deliver", 0, FIB_GS_received},
            {"malformed SRH: parameter problem", 1,
             pkt::Builder()
                 .ipv6({.dst = "fc00:1::"})
                 .srh({.segments = {"fc00:9::"}, .segments_left = 1, .last_entry = 4})
                 .udp()
                 .payload(8),
             FIB_SRV6_ZERK_PUNTED, 1, "ipv6_sw_pass_for_icmp", 4, FIB_GS_bad_header},
            {"fragment: extension-header punt", 1,
             pkt::Builder().ipv6({.dst = "fc00:1::"}).fragment({.more = true}).udp().payload(8),
             FIB_SRV6_ZERK_PUNTED, 1, "ipv6_sw_punt_for_ext_hdr", 0, FIB_GS_fragmented},
            {"hop limit 1: time exceeded", 1, local_sid({"fc00:9::", "fc00:1::"}, 1, 1), FIB_SRV6_ZERK_PUNTED,
             1, "ipv6_sw_pass_for_icmp", 3, FIB_GS_ttl_expired},
            {"behaviour not handled: drop", 0, local_sid({"fc00:9::", "fc00:1::"}, 1), 0x4ff40400, 0, "", 0,
             FIB_GS_discard_drop},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.policy({});
            w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
            w.data.end_oper[0] = c.end_oper;
            w.data.leaf_plen = 64;
            const uint64_t before = w.counter(FIB_PROTOCOL_IPV6, c.counter);
            EXPECT_EQ(w.rewrite(c.packet), c.want_rc);
            EXPECT_EQ(w.punted, c.want_punted);
            EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, c.counter), before + 1);
            EXPECT_TRUE(pak_captures().empty());
            const auto punts = plat::testing::ip_punts();
            if (*c.call == 0) {
                EXPECT_TRUE(punts.empty());
                EXPECT_EQ(plat::testing::pak_bytes(w.pak, true), w.inner)
                    << "a dropped packet is left as it was";
                pak_wirepath_return_buffer(w.pak);
                continue;
            }
            ASSERT_EQ(punts.size(), 1u);
            EXPECT_EQ(punts[0].call, c.call);
            EXPECT_EQ(punts[0].type, c.icmp_type);
            if (std::string(c.call) == "ipv6_sw_punt_for_ext_hdr") {
                EXPECT_FALSE(punts[0].node.empty()) << "the input interface's IPv6 node";
            }
            if (c.icmp_type == 4) {
                EXPECT_NE(punts[0].parameter, 0u) << "the pointer into the malformed SRH";
            }
        }
        // No punted word: the code alone, nothing taken, nothing counted.
        w.policy({});
        w.data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
        w.data.end_oper[0] = 40;
        const uint64_t before = w.counter(FIB_PROTOCOL_IPV6, FIB_GS_received);
        EXPECT_EQ(w.rewrite(local_sid({"fc00:9::", "fc00:1::"}, 1), kInIfh, 0, false), FIB_SRV6_ZERK_PUNTED);
        EXPECT_TRUE(plat::testing::ip_punts().empty());
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, FIB_GS_received), before);
        pak_wirepath_return_buffer(w.pak);
    });
}

// The rewrite entry's own refusals (counted as discards of the packet's protocol) and a
// decapsulated layer-2 frame sent to the fabric interface's layer-2 chain.
TEST_F(Srv6Transit, RewriteEntryRefusalsAndHandOffs) {
    run([](World &w) {
        w.policy({{5, {"fc00:1::"}}});
        uint64_t before = w.counter(FIB_PROTOCOL_IPV6, FIB_GS_discard_drop);
        w.data.table = nullptr;
        EXPECT_EQ(w.rewrite(v6_packet()), 0x4ff43c00u);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, FIB_GS_discard_drop), before + 1);
        pak_wirepath_return_buffer(w.pak);

        w.policy({{5, {"fc00:1::"}}});
        pak_wirepath_type *mpls = pkt::Builder().mpls(100).ipv6().udp().pak();
        EXPECT_EQ(fib_encap_srv6_rewrite_hdlr_int(FIB_PROTOCOL_MPLS, mpls, &w.data, 0, nullptr), 0x4ff40400u);
        pak_wirepath_return_buffer(mpls);

        // No next-hop cookie on the packet.
        pak_wirepath_type *bare = v6_packet().pak();
        before = w.counter(FIB_PROTOCOL_IPV6, FIB_GS_discard_drop);
        EXPECT_EQ(fib_encap_srv6_rewrite_hdlr_int(FIB_PROTOCOL_IPV6, bare, &w.data, 0, nullptr), 0x4ff43000u);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, FIB_GS_discard_drop), before + 1);
        pak_wirepath_return_buffer(bare);

        // A layer-2 frame (packet type 20) goes to the fabric interface's layer-2 node.
        wirepath_idb_st *fint = plat::testing::wirepath_idb_define(0x900, "fint", {36});
        plat::testing::wirepath_set_fint_idb(fint);
        w.policy({});
        pkt::Builder frame =
            pkt::Builder().raw({0x02, 0, 0, 0, 0, 0x0a, 0x02, 0, 0, 0, 0, 0x0b, 0x08, 0x00}).payload(30);
        plat::testing::pak_clear_captures();
        pak_wirepath_type *l2 = plat::testing::pak_create(frame.bytes(), FIB_PKT_PROTO_IPV6);
        l2->pkt_type = 20;
        ASSERT_EQ(fib_set_nh_cookie_in_pak(l2, w.n6.nh), 0u);
        EXPECT_EQ(fib_encap_srv6_rewrite_hdlr_int(FIB_PROTOCOL_IPV6, l2, &w.data, 0, nullptr), 0u);
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_EQ(caps[0].ifhandle, 0x900u);
        EXPECT_EQ(caps[0].node_proto, 36u);
        plat::testing::wirepath_set_fint_idb(nullptr);
    });
}

// The ingress stage of a two-stage platform rewrites nothing and sends nothing: the packet
// stays the caller's, unchanged; the same call on the egress stage (flag 0) encapsulates.
TEST_F(Srv6Transit, TwoStageIngressLeavesThePacket) {
    db_.forwarding_stages(2);
    run([](World &w) {
        w.policy({{5, {"fc00:1::"}}});
        EXPECT_EQ(w.rewrite(v6_packet(), kInIfh, 1), 0u);
        EXPECT_TRUE(pak_captures().empty());
        EXPECT_EQ(plat::testing::pak_bytes(w.pak, true), w.inner);
        pak_wirepath_return_buffer(w.pak);
        EXPECT_EQ(w.rewrite(v6_packet(), kInIfh, 0), 0u);
        ASSERT_EQ(pak_captures().size(), 1u);
        EXPECT_EQ(pak_captures()[0].bytes.size(), w.inner.size() + 40);
    });
}

// The header access the endpoint behaviours share: the IPv6 header and its offset, and head
// trimming, with their refusals.
TEST(Srv6HeaderAccess, ReadAndTrim) {
    plat::testing::reset();
    const Bytes l2 = {0x02, 0, 0, 0, 0, 0x0a, 0x02, 0, 0, 0, 0, 0x0b, 0x86, 0xdd};
    Bytes bytes = l2;
    const Bytes v6 = v6_packet().bytes();
    bytes.insert(bytes.end(), v6.begin(), v6.end());
    pak_wirepath_type *pak = plat::testing::pak_create(bytes, FIB_PKT_PROTO_IPV6, 64, 14);
    uint8_t hdr[40];
    uint32_t off = 0;
    ASSERT_EQ(fib_encap_srv6_get_ipv6_hdr(pak, hdr, &off), 0u);
    EXPECT_EQ(off, 14u);
    EXPECT_EQ(Bytes(hdr, hdr + 40), Bytes(v6.begin(), v6.begin() + 40));
    plat::testing::fail_call("pak_wirepath_calculate_offset");
    EXPECT_EQ(fib_encap_srv6_get_ipv6_hdr(pak, hdr, &off), kBadArg);

    fib_pak_details_st d{};
    EXPECT_EQ(fib_encap_srv6_trim_headers(pak, &d, static_cast<uint32_t>(bytes.size())), kBadArg);
    plat::testing::fail_call("pak_wirepath_trim_head");
    EXPECT_EQ(fib_encap_srv6_trim_headers(pak, &d, 14), 0x4ff45400u);
    EXPECT_EQ(plat::testing::pak_bytes(pak), bytes) << "a refused trim leaves the packet";
    ASSERT_EQ(fib_encap_srv6_trim_headers(pak, &d, 14), 0u);
    EXPECT_EQ(pak->network_start, pak->data_start);
    EXPECT_EQ(plat::testing::pak_bytes(pak), v6);
    pak_wirepath_return_buffer(pak);

    // A packet shorter than an IPv6 header: the offset, but no header.
    pak_wirepath_type *runt = plat::testing::pak_create(Bytes(20, 0x60), FIB_PKT_PROTO_IPV6);
    EXPECT_EQ(fib_encap_srv6_get_ipv6_hdr(runt, nullptr, &off), 0u);
    EXPECT_EQ(fib_encap_srv6_get_ipv6_hdr(runt, hdr, &off), kBadArg);
    pak_wirepath_return_buffer(runt);
}

// The whole road of a packet: the lookup of a route whose load info carries a 3-SID policy
// fills the SRv6 data, and the rewrite entry sends the packet behind the policy's headers.
TEST_F(Srv6Transit, LookupFillsThePolicyAndTheRewriteSendsIt) {
    run([](World &w) {
        fib_leaf_st *leaf = w.egress.route(w.v6, "2001:db8:9::", 48, w.n6);
        ASSERT_NE(leaf, nullptr);
        fib_lbl_ext_st *policy =
            w.s.sr6a({w.s.sr6i({.transit_oper = 4, .sids = {"fc00:1::", "fc00:2::", "fc00:3::"}})});
        static_cast<fib_loadinfo_st *>(leaf->ldi)->nh_array->ext = &policy->base;
        w.n6.nh->idb = w.out_idb;  // the next table: the egress interface's

        const pkt::Builder b = v6_packet();
        pak_wirepath_type *pak = b.pak();
        pak->input_ifh = kInIfh;
        pak->output_idb = w.out;
        fib_encap_srv6_data_st data{};
        fib_lookup_param_st param;
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        param.flp_srv6_data = &data;
        const Bytes src = sid_bytes("2001:db8::1"), dst = sid_bytes("2001:db8:9::9");
        fib_switch_result_type result = FIB_SWITCH_DROP;
        uint32_t labels[23];
        for (uint32_t &l : labels) {
            l = FIB_MPLS_NO_LABEL;
        }
        EXPECT_NE(
            fib_lookup(FIB_PROTOCOL_IPV6, src.data(), dst.data(), 0, &result, sizeof labels, labels, &param),
            nullptr);
        EXPECT_EQ(result, FIB_SWITCH_FORWARD);
        ASSERT_EQ(data.num_lvl_with_srv6_encap_lvls, 1u);
        EXPECT_EQ(data.num_addrs[0], 3u);
        EXPECT_EQ(data.table, w.v6);
        fib_nh_base_st *cookie = nullptr;
        if (fib_get_nh_cookie_from_pak(pak, &cookie) != 0 || cookie == nullptr) {
            ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, w.n6.nh), 0u);  // as the packet path notes it
        }

        plat::testing::pak_clear_captures();
        uint32_t punted = 0;
        ASSERT_EQ(fib_encap_srv6_rewrite_hdlr_int(FIB_PROTOCOL_IPV6, pak, &data, 0, &punted), 0u);
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        const Bytes &out = caps[0].bytes;
        ASSERT_EQ(out.size(), 40 + 56 + b.bytes().size());
        EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 40), sid_bytes("fc00:1::")) << "first segment";
        EXPECT_EQ(out[40 + 2], 4) << "routing type";
        EXPECT_EQ(out[40 + 3], 2) << "segments left";
    });
}

// Which levels share one header and whether it is reduced: following levels with transit
// codes up to 3 join it (3 asks for the reduced form, 2 for the full one, an empty level changes
// nothing); a level with a header of its own ends it.
TEST(Srv6CollectAddrs, LevelsSharingAHeader) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint8_t>> levels;  // transit code, SIDs
        uint8_t count, last_level;
        uint32_t reduced;
    };
    const Case cases[] = {
        {"one level", {{4, 3}}, 3, 0, 0},
        {"reduced", {{5, 2}}, 2, 0, 1},
        {"insert joins, full", {{5, 3}, {2, 2}}, 5, 1, 0},
        {"insert joins, reduced", {{4, 3}, {3, 2}}, 5, 1, 1},
        {"empty level leaves the flag", {{5, 1}, {2, 0}}, 1, 1, 1},
        {"no header joins", {{5, 1}, {1, 1}, {0, 2}}, 4, 2, 1},
        {"own header ends it", {{4, 1}, {5, 1}, {2, 1}}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fib_encap_srv6_data_st d{};
        d.num_lvl_with_srv6_encap_lvls = static_cast<uint8_t>(c.levels.size());
        for (size_t l = 0; l < c.levels.size(); ++l) {
            d.transit_oper[l] = c.levels[l].first;
            d.num_addrs[l] = c.levels[l].second;
        }
        uint8_t a = 2, lvl = 0;
        uint32_t reduced = 7;
        EXPECT_EQ(fib_encap_srv6_collect_addrs(&d, &a, &lvl, &reduced), c.count);
        EXPECT_EQ(a, 2 + c.count);
        EXPECT_EQ(lvl, c.last_level);
        EXPECT_EQ(reduced, c.reduced);
    }
}

}  // namespace
