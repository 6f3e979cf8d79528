// The GRE step of the encapsulation walk over the fixture's tunnels: packets encapsulated and
// sent (checked by an independent dissector on a pcap), loops and nesting, two-stage ingress,
// IPsec hand-over, the link-local outer destination and the glean set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "aib_types.h"
#include "fib_encap.h"
#include "fib_gre.h"
#include "fib_nh.h"
#include "fib_swfwd.h"
#include "fib_wirepath.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_gre.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_swfwd_a.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_walk.h"
#include "fibdb/in_child.h"
#include "fibdb/walk_client.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_ipsec.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"
#include "tshark.h"

namespace {

using fib::testing::addr_bytes;
using fib::testing::EgressDb;
using fib::testing::FibDb;
using fib::testing::GreDb;
using fib::testing::GreTunnel;
using fib::testing::Neighbor;
using plat::testing::pak_captures;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNotGre = 0x4ff40200, kLoop = 0x4ff44e00, kNoGlean = 0x4ff45400, kSequence = 0x4ff40400;
constexpr uint32_t kNoAdjDrop = 5, kDiscard = 8;  // global counters
constexpr uint32_t kTunnelIfh = 0x300, kOutIfh = 0x200, kGreIfh = 0x500, kGre2Ifh = 0x510, kLlIfh = 0x520;
const Bytes kRewrite = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};

bool reported(const std::string &text) {
    for (const auto &l : plat::testing::syslog_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A scenario's world: default tables with routes to the tunnels' outer destinations through a
// neighbour on the egress interface, and a packet entered on a tunnel interface.
struct World {
    World(FibDb &d, aib::testing::AibDb &a) : db(d), egress(d, a), sdb(d), gre(d) {
        v4 = db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        v6 = db.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        v4_live = sdb.ip_counters(FIB_PROTOCOL_IPV4);
        v6_live = sdb.ip_counters(FIB_PROTOCOL_IPV6);
        in = egress.egress_interface(kTunnelIfh, "tunnel-ip1");
        out = egress.egress_interface(kOutIfh, "Gi0/0/0/1");
        n4 = egress.neighbor(kOutIfh, "192.0.2.1", kRewrite);
        n6 = egress.neighbor(kOutIfh, "2001:db8:ff::1", kRewrite);
        egress.route(v4, "203.0.113.0", 24, n4);
        egress.route(v6, "2001:db8:100::", 48, n6);
    }
    GreTunnel tunnel(uint32_t ifh, const char *src, const char *dst, uint16_t gre_proto = 0x0800,
                     uint8_t propagate = 0) {
        const bool v6_outer = std::strchr(dst, ':') != nullptr;
        return gre.tunnel({.ifh = ifh,
                           .src = src,
                           .dst = dst,
                           .transport_tbl_id = (v6_outer ? v6 : v4)->table_id,
                           .gre_proto = gre_proto,
                           .propagate = propagate});
    }
    void packet(const pkt::Builder &b) {
        pak = b.pak();
        inner = b.bytes();
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        details = {};
        // The packet path's details by packet type: an OSI packet (type 4) is not read.
        ASSERT_EQ(fib_wirepath_get_pak_detail(pak, &details), 0u);
        args = {};
        args.fea_lkup_param = &param;
        args.fea_pak_details = &details;
        args.fea_entry_idb = in;
        args.fea_entry_pnum = pak->proto_id;
        walk = {};
        plat::testing::pak_clear_captures();
    }
    void packet_v4(uint8_t tos = 0, bool df = false) {
        packet(pkt::Builder()
                   .ipv4({.src = "10.0.0.1", .dst = "198.51.100.7", .tos = tos, .df = df})
                   .udp()
                   .payload(16));
    }
    void start_at(const GreTunnel &t) {
        walk.fewa_type = FIB_ENCAP_WALK_OBJ;
        walk.fewa_obj = &t.nh->base;
    }
    uint64_t counter(uint32_t protocol, uint32_t index) const {
        return (protocol == FIB_PROTOCOL_IPV6 ? v6_live : v4_live)[index];
    }

    bool ready() const { return v4 != nullptr && n4.nh != nullptr; }

    FibDb &db;
    EgressDb egress;
    fib::testing::SwfwdDb sdb;
    GreDb gre;
    fib_table_st *v4 = nullptr, *v6 = nullptr;
    uint64_t *v4_live = nullptr, *v6_live = nullptr;
    wirepath_idb_st *in = nullptr, *out = nullptr;
    Neighbor n4, n6;
    pak_wirepath_type *pak = nullptr;
    Bytes inner;
    fib_lookup_param_st param{};
    fib_pak_details_st details{};
    fib_encap_args_st args{};
    fib_encap_walk_args_st walk{};
};

class EncapGre : public fib::testing::WalkClientTest<World> {};

// ---- Dissection ----

std::string first(const std::string &cell) { return cell.substr(0, cell.find(',')); }

// IPv4 and IPv6 packets through IPv4 and IPv6 tunnels: each leaves on the neighbour's
// interface behind the tunnel's outer header, which tshark reads back: the string's addresses,
// the length, a good checksum, the GRE protocol, TOS and DF as the flags say, the inner packet
// unchanged behind it.
TEST_F(EncapGre, PacketsLeaveBehindTheOuterHeader) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    struct Case {
        const char *name;
        bool v6_outer;
        bool v6_inner;
        bool type4;
        uint8_t propagate;
        uint8_t tos;
        bool df;
        const char *gre_proto;  // as tshark prints it
        const char *out_tos;    // outer dsfield / traffic class
        const char *out_df;
    };
    const Case cases[] = {
        {"v4 in v4, TOS and DF propagated", false, false, false, 6, 0x28, true, "0x0800", "0x28", "1"},
        {"v4 in v4, nothing propagated", false, false, false, 0, 0x28, true, "0x0800", "0x00", "0"},
        {"v6 in v4", false, true, false, 4, 0x48, false, "0x86dd", "0x48", "0"},
        {"type 4 in v4", false, false, true, 6, 0x10, false, "0x00fe", "0xc0", "1"},
        {"v4 in v6", true, false, false, 4, 0x28, false, "0x0800", "0x28", ""},
        {"v6 in v6", true, true, false, 0, 0x48, false, "0x86dd", "0x00", ""},
    };
    const std::string pcap = ::testing::TempDir() + "encap_gre_test_" + std::to_string(getpid()) + ".pcap";
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        uint32_t ifh = kGreIfh;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const uint16_t proto = c.v6_inner ? 0x86dd : 0x0800;
            const GreTunnel t = c.v6_outer
                                    ? w.tunnel(++ifh, "2001:db8:1::a", "2001:db8:100::1", proto, c.propagate)
                                    : w.tunnel(++ifh, "192.0.2.10", "203.0.113.1", proto, c.propagate);
            ASSERT_NE(t.nh, nullptr);
            if (!c.v6_outer) {
                t.str->str[4] = 0x12;  // the string's identification
                t.str->str[5] = 0x34;
            }
            if (c.v6_inner) {
                w.packet(pkt::Builder()
                             .ipv6({.src = "2001:db8::1", .dst = "2001:db8:9::9", .traffic_class = c.tos})
                             .udp()
                             .payload(16));
            } else {
                w.packet_v4(c.tos, c.df);
            }
            if (c.type4) {
                w.details.pkt_type4 = 1;
            }
            w.start_at(t);
            ASSERT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            EXPECT_EQ(caps[0].ifhandle, kOutIfh);
            EXPECT_EQ(caps[0].proto_id, c.v6_outer ? FIB_PKT_PROTO_IPV6 : FIB_PKT_PROTO_IPV4);
            const size_t hdr = c.v6_outer ? 44 : 24;
            ASSERT_EQ(caps[0].bytes.size(), hdr + w.inner.size());
            EXPECT_EQ(Bytes(caps[0].bytes.begin() + hdr, caps[0].bytes.end()), w.inner);
            EXPECT_EQ(w.args.fea_encap_len, 0);
            EXPECT_EQ(w.args.fea_last_gre_ifh, ifh);
            sent.push_back(caps[0]);
        }
        ASSERT_EQ(sent.size(), std::size(cases));
        ASSERT_TRUE(plat::testing::pcap_write(pcap, sent));
        const auto rows = pkt::tshark_fields(
            pcap, {"ip.src", "ip.dst", "ip.len", "ip.checksum.status", "ip.dsfield", "ip.flags.df",
                   "ipv6.src", "ipv6.dst", "ipv6.plen", "ipv6.tclass", "gre.proto", "ip.id"});
        std::remove(pcap.c_str());
        ASSERT_EQ(rows.size(), std::size(cases));
        for (size_t i = 0; i < rows.size(); ++i) {
            const Case &c = cases[i];
            const auto &r = rows[i];
            SCOPED_TRACE(c.name);
            const std::string total = std::to_string(sent[i].bytes.size());
            if (!c.v6_outer) {
                EXPECT_EQ(first(r[0]), "192.0.2.10");
                EXPECT_EQ(first(r[1]), "203.0.113.1");
                EXPECT_EQ(first(r[2]), total);
                EXPECT_EQ(first(r[3]), "1");  // good
                EXPECT_EQ(first(r[4]), c.out_tos);
                EXPECT_EQ(first(r[5]), c.out_df);
                if (first(r[5]) == "1") {
                    EXPECT_EQ(first(r[11]), "0x1234") << "an atomic datagram keeps the string's identification";
                }
                if (!c.v6_inner && !c.type4) {
                    EXPECT_EQ(r[1], "203.0.113.1,198.51.100.7");  // the inner header dissected too
                }
            } else {
                EXPECT_EQ(first(r[6]), "2001:db8:1::a");
                EXPECT_EQ(first(r[7]), "2001:db8:100::1");
                EXPECT_EQ(first(r[8]), std::to_string(sent[i].bytes.size() - 40));
                EXPECT_EQ(std::stoul(first(r[9]), nullptr, 16), std::stoul(c.out_tos, nullptr, 16));
            }
            EXPECT_EQ(first(r[10]), c.gre_proto);
        }
    });
}

// The GRE protocol type names what the packet carries, whatever the tunnel's prebuilt header
// says: one tunnel carries IPv4, IPv6 and MPLS (dual stack), and the outer tunnel of two nested
// ones carries IPv4 (the inner tunnel's header). The outer length counts the bytes that follow,
// not what an inner header claims: an IPv4 header claiming 1000 bytes in a 48-byte packet, or a
// label stack over a non-IP payload.
TEST_F(EncapGre, ProtocolTypeAndLengthFollowThePayload) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    struct Case {
        const char *name;
        bool v6_outer;
        uint16_t prebuilt;  // the string's GRE protocol type
        pkt::Builder b;
        const char *gre_proto;  // as tshark prints it, outermost first
        const char *inner;      // a field of the payload tshark must find, and its value
        const char *value;
    };
    const Case cases[] = {
        {"v4 in a tunnel built for v6", false, 0x86dd,
         pkt::Builder().ipv4({.dst = "198.51.100.7"}).udp().payload(8), "0x0800", "ip.dst",
         "203.0.113.1,198.51.100.7"},
        {"v6 in a tunnel built for v4", false, 0x0800,
         pkt::Builder().ipv6({.dst = "2001:db8:9::9"}).udp().payload(8), "0x86dd", "ipv6.dst",
         "2001:db8:9::9"},
        {"mpls in a tunnel built for v4", false, 0x0800, pkt::Builder().mpls(16).ipv4().udp().payload(8),
         "0x8847", "mpls.label", "16"},
        {"mpls over a non-ip payload", false, 0x0800, pkt::Builder().mpls(16).mpls(17).payload(40, 0x22),
         "0x8847", "mpls.label", "16,17"},
        {"v6 in a v6 tunnel built for v4", true, 0x0800,
         pkt::Builder().ipv6({.dst = "2001:db8:9::9"}).udp().payload(8), "0x86dd", "ipv6.dst",
         "2001:db8:100::1,2001:db8:9::9"},
        {"inner length above the packet's bytes", false, 0x0800,
         pkt::Builder().ipv4({.total_length = 1000}).udp().payload(20), "0x0800", "", ""},
    };
    const std::string pcap =
        ::testing::TempDir() + "encap_gre_proto_test_" + std::to_string(getpid()) + ".pcap";
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        uint32_t ifh = kGreIfh;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const GreTunnel t = c.v6_outer ? w.tunnel(++ifh, "2001:db8:1::a", "2001:db8:100::1", c.prebuilt)
                                           : w.tunnel(++ifh, "192.0.2.10", "203.0.113.1", c.prebuilt);
            ASSERT_NE(t.nh, nullptr);
            w.packet(c.b);
            w.start_at(t);
            ASSERT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
            const auto caps = pak_captures();
            ASSERT_EQ(caps.size(), 1u);
            ASSERT_EQ(caps[0].bytes.size(), (c.v6_outer ? 44 : 24) + w.inner.size());
            sent.push_back(caps[0]);
        }
        // Two nested tunnels, both built for IPv6, around an IPv6 packet.
        const GreTunnel a = w.tunnel(++ifh, "192.0.2.10", "203.0.113.1", 0x86dd);
        const GreTunnel b = w.tunnel(++ifh, "192.0.2.20", "203.0.113.2", 0x86dd);
        w.packet(pkt::Builder().ipv6({.dst = "2001:db8:9::9"}).udp().payload(8));
        fib_encap_walk_args_st cur{}, next{};
        cur.fewa_type = FIB_ENCAP_WALK_OBJ;
        int go_on = 0;
        for (const GreTunnel *t : {&a, &b}) {
            cur.fewa_obj = &t->nh->base;
            ASSERT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), 0u);
        }
        ASSERT_EQ(fib_encap_walk(&w.args, &next), 0u);
        ASSERT_EQ(pak_captures().size(), 1u);
        sent.push_back(pak_captures()[0]);

        ASSERT_TRUE(plat::testing::pcap_write(pcap, sent));
        const std::vector<std::string> fields = {"gre.proto", "ip.len",   "ipv6.plen",
                                                 "ip.dst",    "ipv6.dst", "mpls.label"};
        const auto rows = pkt::tshark_fields(pcap, fields);
        std::remove(pcap.c_str());
        ASSERT_EQ(rows.size(), sent.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto &r = rows[i];
            const size_t bytes = sent[i].bytes.size();
            if (i == std::size(cases)) {
                SCOPED_TRACE("nested tunnels");
                EXPECT_EQ(r[0], "0x0800,0x86dd");
                EXPECT_EQ(r[1], std::to_string(bytes) + "," + std::to_string(bytes - 24));
                continue;
            }
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(first(r[0]), c.gre_proto);
            if (c.v6_outer) {
                EXPECT_EQ(first(r[2]), std::to_string(bytes - 40));
            } else {
                EXPECT_EQ(first(r[1]), std::to_string(bytes));
            }
            if (*c.inner != '\0') {
                const auto col = std::find(fields.begin(), fields.end(), c.inner) - fields.begin();
                EXPECT_EQ(r[col], c.value);
            }
        }
    });
}

// The GRE header of every string a tunnel may carry, over both outer families, for every kind of
// payload, two packets in a row. The protocol type names the payload, 0x00FE for an OSI packet
// (RFC 2784 2.4), whatever the family and the options; the key stays; a string with the checksum
// bit leaves with the checksum of each packet over its GRE header and payload, not the string's
// (RFC 2784 2.5). A string with the sequence bit is refused and counted as a discard: no number
// the library could write is shared by every sender of the tunnel, and a stale one makes a
// sequencing receiver drop every packet after the first (RFC 2890 2.2). The two IPv4 packets of
// a row, DF clear, carry identifications of their own.
TEST_F(EncapGre, GreHeaderOfEveryStringAndPayload) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    struct String {
        const char *name;
        fib::testing::GreOptions options;
    };
    const String strings[] = {
        {"plain", {}},
        {"key", {.key = 0x1234}},
        {"checksum", {.checksum = 0xdead}},
        {"checksum and key", {.checksum = 0xbeef, .key = 0x1234}},
        {"sequence", {.sequence = 7}},
        {"key and sequence", {.key = 0x1234, .sequence = 7}},
    };
    struct Payload {
        const char *name;
        pkt::Builder b;
        const char *gre_proto;  // as tshark prints it
        const char *protocols;  // what tshark finds behind the GRE header
    };
    // Odd lengths: the checksum pads the last byte.
    const Payload payloads[] = {
        {"IPv4", pkt::Builder().ipv4({.dst = "198.51.100.7"}).udp().payload(9), "0x0800", "gre:ip:udp"},
        {"IPv6", pkt::Builder().ipv6({.dst = "2001:db8:9::9"}).udp().payload(9), "0x86dd", "gre:ipv6:udp"},
        {"MPLS", pkt::Builder().mpls(16).ipv4().udp().payload(9), "0x8847", "gre:mpls:ip:udp"},
        {"OSI", pkt::Builder().clnp().payload(9), "0x00fe", "gre:osi:clnp"},
    };
    struct Row {
        std::string name;
        bool v6_outer;
        const String *string;
        const Payload *payload;
    };
    std::vector<Row> rows;
    for (const bool v6_outer : {false, true}) {
        for (const String &s : strings) {
            for (const Payload &p : payloads) {
                rows.push_back({std::string(v6_outer ? "IPv6" : "IPv4") + " outer, " + s.name + ", " + p.name,
                                v6_outer, &s, &p});
            }
        }
    }
    const std::string pcap = ::testing::TempDir() + "encap_gre_opts_test_" + std::to_string(getpid()) + ".pcap";
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        std::vector<const Row *> sent_rows;
        uint32_t ifh = kGreIfh;
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            const bool sequence = r.string->options.sequence.has_value();
            const GreTunnel t = w.gre.tunnel({.ifh = ++ifh,
                                              .src = r.v6_outer ? "2001:db8:1::a" : "192.0.2.10",
                                              .dst = r.v6_outer ? "2001:db8:100::1" : "203.0.113.1",
                                              .transport_tbl_id = (r.v6_outer ? w.v6 : w.v4)->table_id,
                                              .options = r.string->options});
            ASSERT_NE(t.nh, nullptr);
            for (int n = 0; n < 2; ++n) {
                w.packet(r.payload->b);
                w.start_at(t);
                // Refusals count on the tunnel's family.
                const uint32_t counted = r.v6_outer ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
                const uint64_t before = w.counter(counted, kDiscard);
                const uint32_t rc = fib_encap_walk(&w.args, &w.walk);
                const auto caps = pak_captures();
                if (sequence) {
                    EXPECT_EQ(rc, kSequence);
                    EXPECT_EQ(w.counter(counted, kDiscard) - before, 1u);
                    ASSERT_TRUE(caps.empty());
                    EXPECT_EQ(w.pak->length, w.inner.size());  // nothing written
                    pak_wirepath_return_buffer(w.pak);
                    continue;
                }
                ASSERT_EQ(rc, 0u);
                ASSERT_EQ(caps.size(), 1u);
                const Bytes &out = caps[0].bytes;
                ASSERT_GT(out.size(), w.inner.size());
                EXPECT_EQ(Bytes(out.end() - static_cast<long>(w.inner.size()), out.end()), w.inner);
                sent.push_back(caps[0]);
                sent_rows.push_back(&r);
            }
        }
        ASSERT_FALSE(sent.empty());
        ASSERT_TRUE(plat::testing::pcap_write(pcap, sent));
        const auto got = pkt::tshark_fields(pcap, {"frame.protocols", "gre.proto", "gre.flags.checksum",
                                                   "gre.checksum.status", "gre.key", "gre.flags.sequence_number",
                                                   "ip.len", "ipv6.plen", "_ws.expert.message", "ip.flags.df",
                                                   "ip.id"});
        std::remove(pcap.c_str());
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Row &r = *sent_rows[i];
            const auto &g = got[i];
            SCOPED_TRACE(r.name);
            const auto &opt = r.string->options;
            EXPECT_NE(g[0].find(r.payload->protocols), std::string::npos) << g[0];
            EXPECT_EQ(first(g[1]), r.payload->gre_proto);
            EXPECT_EQ(first(g[2]), opt.checksum ? "1" : "0");
            EXPECT_EQ(first(g[3]), opt.checksum ? "1" : "") << "1: good checksum";
            EXPECT_EQ(first(g[4]), opt.key ? "0x00001234" : "");
            EXPECT_EQ(first(g[5]), "0");
            const size_t bytes = sent[i].bytes.size();
            EXPECT_EQ(first(r.v6_outer ? g[7] : g[6]), std::to_string(r.v6_outer ? bytes - 40 : bytes));
            EXPECT_EQ(g[8], "") << "expert info";
            // Two packets in a row through one IPv4 tunnel without DF: the receiver reassembles
            // fragments by identification, so each packet has its own (RFC 791, RFC 6864 4.1).
            if (!r.v6_outer && i > 0 && sent_rows[i - 1] == &r) {
                EXPECT_EQ(first(g[9]), "0");
                EXPECT_NE(first(g[10]), first(got[i - 1][10])) << "identification of both packets";
            }
        }
    });
}

// Each family's outer length holds what it can: an IPv4 total length counts the outer header
// (65,535 bytes in all), an IPv6 payload length does not (65,535 behind the 40-byte header), so
// an IPv6 tunnel carries inner packets up to 65,531 bytes behind its 44-byte string. One byte
// more is refused and counted as a discard of the outer family, before anything is written: the
// packet's buffer is as it came.
TEST_F(EncapGre, EachFamilyHasItsOwnLengthLimit) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    struct Case {
        const char *name;
        bool v6_outer;
        size_t inner;  // bytes of the inner IPv6 packet
        bool fits;
    };
    const Case cases[] = {
        {"IPv4 outer, the largest", false, 65511, true},
        {"IPv4 outer, one byte more", false, 65512, false},
        {"IPv6 outer, past the IPv4 limit", true, 65492, true},
        {"IPv6 outer, the largest", true, 65531, true},
        {"IPv6 outer, one byte more", true, 65532, false},
    };
    const std::string pcap = ::testing::TempDir() + "encap_gre_len_test_" + std::to_string(getpid()) + ".pcap";
    run([&](World &w) {
        std::vector<plat::testing::PakCapture> sent;
        std::vector<const Case *> sent_cases;
        uint32_t ifh = kGreIfh;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const GreTunnel t = c.v6_outer ? w.tunnel(++ifh, "2001:db8:1::a", "2001:db8:100::1", 0x86dd)
                                           : w.tunnel(++ifh, "192.0.2.10", "203.0.113.1", 0x86dd);
            ASSERT_NE(t.nh, nullptr);
            w.packet(pkt::Builder().ipv6({.dst = "2001:db8:9::9"}).udp().payload(c.inner - 48));
            ASSERT_EQ(w.inner.size(), c.inner);
            w.start_at(t);
            const uint32_t outer = c.v6_outer ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
            const uint64_t before = w.counter(outer, kDiscard);
            const uint8_t *data_start = w.pak->data_start, *network_start = w.pak->network_start;
            const Bytes buffer = plat::testing::pak_bytes(w.pak);
            const uint32_t rc = fib_encap_walk(&w.args, &w.walk);
            const auto caps = pak_captures();
            if (!c.fits) {
                EXPECT_EQ(rc, uint32_t{EINVAL});
                EXPECT_EQ(w.counter(outer, kDiscard) - before, 1u);
                ASSERT_TRUE(caps.empty());
                // Refused before anything was written: the packet and its buffer as they came,
                // no header left collected.
                EXPECT_EQ(w.pak->length, c.inner);
                EXPECT_EQ(w.pak->data_start, data_start);
                EXPECT_EQ(w.pak->network_start, network_start);
                EXPECT_TRUE(plat::testing::pak_bytes(w.pak) == buffer) << "the buffer changed";
                EXPECT_EQ(w.args.fea_encap_len, 0);
                pak_wirepath_return_buffer(w.pak);
                continue;
            }
            ASSERT_EQ(rc, 0u);
            ASSERT_EQ(caps.size(), 1u);
            EXPECT_EQ(caps[0].bytes.size(), (c.v6_outer ? 44 : 24) + c.inner);
            sent.push_back(caps[0]);
            sent_cases.push_back(&c);
        }
        ASSERT_TRUE(plat::testing::pcap_write(pcap, sent));
        const auto got = pkt::tshark_fields(pcap, {"ip.len", "ipv6.plen", "udp.length", "_ws.expert.message"});
        std::remove(pcap.c_str());
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Case &c = *sent_cases[i];
            SCOPED_TRACE(c.name);
            const size_t bytes = sent[i].bytes.size();
            if (c.v6_outer) {
                EXPECT_EQ(got[i][1], std::to_string(bytes - 40) + "," + std::to_string(c.inner - 40));
            } else {
                EXPECT_EQ(got[i][0], std::to_string(bytes));
                EXPECT_EQ(got[i][1], std::to_string(c.inner - 40));
            }
            EXPECT_EQ(got[i][2], std::to_string(c.inner - 40));
            EXPECT_EQ(got[i][3], "") << "expert info";
        }
    });
}

// ---- Loops, nesting, two tunnels ----

// The same tunnel twice in a row is a loop; two different tunnels put two outer headers in
// front of the packet, the second outermost.
TEST_F(EncapGre, LoopAndTwoTunnels) {
    run([](World &w) {
        const GreTunnel a = w.tunnel(kGreIfh, "192.0.2.10", "203.0.113.1");
        const GreTunnel b = w.tunnel(kGre2Ifh, "192.0.2.20", "203.0.113.2");
        w.packet_v4();
        fib_encap_walk_args_st cur{}, next{};
        cur.fewa_type = FIB_ENCAP_WALK_OBJ;
        cur.fewa_obj = &a.nh->base;
        int go_on = 0;
        ASSERT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), 0u);
        EXPECT_EQ(go_on, 1);
        EXPECT_EQ(next.fewa_type, uint32_t{FIB_ENCAP_WALK_DST});
        EXPECT_EQ(next.fewa_gre_dst, 1u);
        EXPECT_EQ(Bytes(next.fewa_dst_buf, next.fewa_dst_buf + 4), addr_bytes("203.0.113.1"));
        EXPECT_EQ(Bytes(next.fewa_src_buf, next.fewa_src_buf + 4), addr_bytes("192.0.2.10"));
        EXPECT_EQ(w.param.flp_table, w.v4);
        EXPECT_EQ(w.param.flp_key_set, 1u);

        fib_encap_walk_args_st again{};
        EXPECT_EQ(fib_encap_nh_gre(&w.args, &cur, &again, &go_on), kLoop);
        EXPECT_TRUE(reported("GRE encap looping detected: ifh=0x500"));

        cur.fewa_obj = &b.nh->base;
        ASSERT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), 0u);
        ASSERT_EQ(fib_encap_walk(&w.args, &next), 0u);
        const auto caps = pak_captures();
        ASSERT_EQ(caps.size(), 1u);
        const Bytes &bytes = caps[0].bytes;
        ASSERT_EQ(bytes.size(), 48 + w.inner.size());
        EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 20), addr_bytes("203.0.113.2"));
        EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 44), addr_bytes("203.0.113.1"));
        EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.end()), w.inner);
        EXPECT_EQ((bytes[2] << 8) | bytes[3], static_cast<int>(bytes.size()));
        EXPECT_EQ((bytes[26] << 8) | bytes[27], static_cast<int>(bytes.size() - 24));
    });
}

// The nesting test: a GRE next hop met in a GRE re-lookup (the key set), directly or behind an
// FRR next hop (protected kinds: its own references; backup kinds: the partner's while it is
// not active).
TEST_F(EncapGre, NestingTest) {
    run([](World &w) {
        const GreTunnel t = w.tunnel(kGreIfh, "192.0.2.10", "203.0.113.1");
        fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_IPV4);
        fib_base_st *l2 = &w.n4.nh->base;
        auto frr = [&](uint8_t type, fib_base_st *first, fib_base_st *second, fib_base_st *partner) {
            fib_base_st *f = ldb.object(FIB_DATA_TYPE_FRR_NHINFO, 208);
            auto *b = reinterpret_cast<uint8_t *>(f);
            b[24] = type;
            std::memcpy(b + 104, &first, 8);
            std::memcpy(b + 136, &second, 8);
            std::memcpy(b + 200, &partner, 8);
            return f;
        };
        fib_base_st *idle = frr(2, &t.nh->base, nullptr, nullptr);
        fib_base_st *active = frr(2, nullptr, l2, nullptr);
        active->flags = 0x20;
        struct Case {
            const char *name;
            const fib_base_st *obj;
            uint32_t key_set;
            uint32_t nested;
        };
        const Case cases[] = {
            {"gre next hop, key set", &t.nh->base, 1, 1},
            {"gre next hop, no key", &t.nh->base, 0, 0},
            {"l2 next hop", l2, 1, 0},
            {"protected: second empty, first gre", frr(4, &t.nh->base, nullptr, nullptr), 1, 1},
            {"protected: second l2 wins", frr(6, &t.nh->base, l2, nullptr), 1, 0},
            {"backup, partner idle: partner's", frr(3, l2, nullptr, idle), 1, 1},
            {"backup, partner active: own", frr(5, &t.nh->base, nullptr, active), 1, 1},
            {"backup without partner", frr(7, &t.nh->base, nullptr, nullptr), 1, 0},
            {"frr type 14", frr(14, &t.nh->base, nullptr, nullptr), 1, 0},
            {"load info", &ldb.ldi({l2})->base, 1, 0},
            {"no object", nullptr, 1, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fib_lookup_param_st p{};
            p.flp_key_set = c.key_set;
            EXPECT_EQ(fib_encap_nh_gre_is_nested(FIB_PROTOCOL_IPV4, &p, c.obj), c.nested);
        }
        EXPECT_EQ(fib_encap_nh_gre_is_nested(FIB_PROTOCOL_IPV4, nullptr, &t.nh->base), 0u);
    });
}

// ---- Refusals ----

// Bad arguments, objects that are not GRE tunnels, endpoints of other kinds and strings too
// short for their header (or for the GRE options their flags announce) are refused before
// anything is written.
TEST_F(EncapGre, Refusals) {
    run([](World &w) {
        fib::testing::LdiDb ldb(w.db, FIB_PROTOCOL_IPV4);
        const GreTunnel ok = w.tunnel(kGreIfh, "192.0.2.10", "203.0.113.1");
        GreTunnel l2tp =
            w.gre.tunnel({.ifh = 0x601, .src = "192.0.2.10", .dst = "203.0.113.1", .tunnel_type = 1});
        GreTunnel no_str = w.tunnel(0x602, "192.0.2.10", "203.0.113.1");
        no_str.tep->encap_str = nullptr;
        GreTunnel short_str = w.tunnel(0x603, "192.0.2.10", "203.0.113.1");
        short_str.str->len = 12;
        GreTunnel cut_options = w.gre.tunnel({.ifh = 0x606,
                                              .src = "192.0.2.10",
                                              .dst = "203.0.113.1",
                                              .transport_tbl_id = w.v4->table_id,
                                              .options = {.key = 1}});
        cut_options.str->len = 24;  // the key bit set, the key cut off
        GreTunnel bad_family = w.tunnel(0x604, "192.0.2.10", "203.0.113.1");
        bad_family.tep->type_kind = 3;
        fib_nh_base_st *plain = ldb.nh(0x605, FIB_NH_IFTYPE_GRE_TUNNEL | (1u << 3));  // no endpoint
        struct Case {
            const char *name;
            fib_base_st *obj;
            uint32_t code;
            uint64_t drops;
        };
        const Case cases[] = {
            {"load info", &ldb.ldi({&ok.nh->base})->base, kNotGre, 0},
            {"l2 next hop", &w.n4.nh->base, kNotGre, 0},
            {"no endpoint", &plain->base, kNotGre, 1},
            {"l2tpv3 endpoint", &l2tp.nh->base, kNotGre, 1},
            {"no string", &no_str.nh->base, kNotGre, 1},
            {"string too short", &short_str.nh->base, kNotGre, 1},
            {"GRE options cut off", &cut_options.nh->base, kNotGre, 1},
            {"bad family", &bad_family.nh->base, kNotGre, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.packet_v4();
            const uint64_t before = w.counter(FIB_PROTOCOL_IPV4, kDiscard);
            fib_encap_walk_args_st cur{}, next{};
            cur.fewa_type = FIB_ENCAP_WALK_OBJ;
            cur.fewa_obj = c.obj;
            int go_on = 0;
            EXPECT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), c.code);
            EXPECT_EQ(go_on, 0);
            EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kDiscard) - before, c.drops);
            EXPECT_EQ(w.pak->length, w.inner.size());
            pak_wirepath_return_buffer(w.pak);
        }
        EXPECT_TRUE(reported("Invalid encap protocol 3"));
        w.packet_v4();
        fib_encap_walk_args_st cur{}, next{};
        int go_on = 0;
        EXPECT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, nullptr), 0x4ff47200u);
        EXPECT_EQ(fib_encap_nh_gre(nullptr, &cur, &next, &go_on), 0x4ff47200u);
        EXPECT_TRUE(reported("Invalid args"));
    });
}

// ---- Two-stage ingress and IPsec ----

// A two-stage ingress (direction 0) resolves the outer destination but writes nothing.
TEST_F(EncapGre, TwoStageIngressWritesNothing) {
    db_.forwarding_stages(2);
    run([](World &w) {
        const GreTunnel t = w.tunnel(kGreIfh, "192.0.2.10", "203.0.113.1");
        w.packet_v4();
        fib_encap_walk_args_st cur{}, next{};
        cur.fewa_type = FIB_ENCAP_WALK_OBJ;
        cur.fewa_obj = &t.nh->base;
        int go_on = 0;
        ASSERT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), 0u);
        EXPECT_EQ(go_on, 1);
        EXPECT_EQ(next.fewa_type, uint32_t{FIB_ENCAP_WALK_DST});
        EXPECT_EQ(Bytes(next.fewa_dst_buf, next.fewa_dst_buf + 4), addr_bytes("203.0.113.1"));
        EXPECT_EQ(w.param.flp_table, w.v4);
        EXPECT_EQ(w.param.flp_input_ifh, kGreIfh);
        EXPECT_EQ(w.pak->length, w.inner.size());
        uint8_t first_byte = 0;
        ASSERT_EQ(pak_wirepath_read(w.pak, w.pak->network_offset, &first_byte, 1), 1);
        EXPECT_EQ(first_byte, 0x45);
        EXPECT_EQ(w.args.fea_encap_len, 0);
    });
}

// A tunnel marked for IPsec whose packet IPsec classifies (-1) ends the walk with 0 and
// result 205; the packet carries the transport table's ids and is not sent.
TEST_F(EncapGre, IpsecTakesThePacket) {
    run([](World &w) {
        const GreTunnel t = w.tunnel(kGreIfh, "192.0.2.10", "203.0.113.1");
        static uint32_t block[2] = {24, 0x40};
        uint32_t *p = block;
        std::memcpy(w.n4.adj->server_block2, &p, sizeof p);
        t.nh->adj = reinterpret_cast<uintptr_t>(w.n4.adj);
        w.v4->vrf_id = 0x60000000;
        plat::testing::ipsec_answer(0, -1);
        w.packet_v4();
        w.start_at(t);
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        EXPECT_EQ(w.walk.fewa_result, FIB_GRE_RESULT_IPSEC);
        EXPECT_TRUE(pak_captures().empty());
        EXPECT_EQ(w.pak->vrf_id, 0x60000000u);
        EXPECT_EQ(w.pak->table_id, w.v4->table_id);
        EXPECT_EQ(plat::testing::ipsec_calls().classify, 1);

        // IPsec declines: the packet goes on and leaves.
        plat::testing::ipsec_answer(0, 0);
        w.packet_v4();
        w.start_at(t);
        EXPECT_EQ(fib_encap_walk(&w.args, &w.walk), 0u);
        EXPECT_EQ(pak_captures().size(), 1u);
    });
}

// ---- Link-local outer destination ----

// An IPv6 link-local outer destination: without an egress interface the step fails (result 8);
// the neighbour on the egress becomes the next element; a neighbour without a packet-path
// interface, or a packet whose IPv6 area is missing, ends the step with result 8 and no header.
TEST_F(EncapGre, LinkLocalOuterDestination) {
    // The Tunnel-GRE egress and its neighbour, in the next-hop tree before the client attaches.
    fib_idb_st *egress = db_.interface(kLlIfh, 37);
    ASSERT_NE(egress, nullptr);
    fib_nh_base_st *parent = fib::testing::next_hop(
        db_, egress, 3, {.link = 1, .ifh = kLlIfh, .addr_proto = 1, .addr = addr_bytes("fe80::1")});
    ASSERT_NE(parent, nullptr);
    run([&](World &w) {
        parent->adj = reinterpret_cast<uintptr_t>(w.n6.adj);
        auto tunnel = [&](uint32_t ifh, uint32_t ll_egress) {
            return w.gre.tunnel({.ifh = ifh,
                                 .src = "fe80::a",
                                 .dst = "fe80::1",
                                 .transport_tbl_id = w.v6->table_id,
                                 .ll_egress_ifh = ll_egress});
        };
        struct Case {
            const char *name;
            uint32_t ll_egress;
            uint32_t dir;
            bool area_missing;
            bool fabric;  // a fabric interface exists (direction 0 sends there)
            uint32_t code;
        };
        const Case cases[] = {
            {"egress not set", 0, 1, false, false, kNotGre},
            {"no packet-path interface of the neighbour", kLlIfh, 1, false, false, kNoGlean},
            {"no fabric interface", kLlIfh, 0, false, false, kNoGlean},
            {"IPv6 area missing", kLlIfh, 0, true, false, kNoGlean},
        };
        uint32_t ifh = 0x700;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const GreTunnel t = tunnel(++ifh, c.ll_egress);
            ASSERT_NE(t.nh, nullptr);
            w.packet_v4();
            if (c.area_missing) {
                w.args.fea_entry_pnum = FIB_PKT_PROTO_IPV6_ALT;
                plat::testing::pak_hssd_set_missing(*get_ipv6_hssd_id(), true);
            }
            w.param.flp_dir = c.dir;
            const uint64_t before = w.counter(FIB_PROTOCOL_IPV6, kDiscard);
            fib_encap_walk_args_st cur{}, next{};
            cur.fewa_type = FIB_ENCAP_WALK_OBJ;
            cur.fewa_obj = &t.nh->base;
            int go_on = 0;
            EXPECT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), c.code);
            plat::testing::pak_hssd_set_missing(*get_ipv6_hssd_id(), false);
            EXPECT_EQ(go_on, 0);
            EXPECT_EQ(next.fewa_result, FIB_GRE_RESULT_FAILED);
            EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV6, kDiscard) - before, 1u);
            EXPECT_EQ(w.pak->length, w.inner.size());  // no header written
            pak_wirepath_return_buffer(w.pak);
        }

        // With the neighbour's packet-path interface the neighbour is the next element.
        wirepath_idb_st *ll_out = w.egress.egress_interface(kLlIfh, "tunnel-te-ll");
        ASSERT_NE(ll_out, nullptr);
        const GreTunnel t = tunnel(0x7f0, kLlIfh);
        w.packet_v4();
        w.param.flp_dir = 1;
        fib_encap_walk_args_st cur{}, next{};
        cur.fewa_type = FIB_ENCAP_WALK_OBJ;
        cur.fewa_obj = &t.nh->base;
        int go_on = 0;
        ASSERT_EQ(fib_encap_nh_gre(&w.args, &cur, &next, &go_on), 0u);
        EXPECT_EQ(go_on, 1);
        EXPECT_EQ(next.fewa_type, uint32_t{FIB_ENCAP_WALK_OBJ});
        EXPECT_EQ(next.fewa_obj, &parent->base);
        EXPECT_EQ(w.pak->output_idb, ll_out);
        EXPECT_EQ(w.param.flp_table, nullptr);  // Tunnel-GRE egress
        EXPECT_EQ(w.param.flp_out_ifh, kLlIfh);
        fib_nh_base_st *cookie = nullptr;
        ASSERT_EQ(fib_get_nh_cookie_from_pak(w.pak, &cookie), 0u);
        EXPECT_EQ(cookie, parent);
        EXPECT_EQ(w.pak->length, w.inner.size() + 44);
    });
}

// ---- Glean set-up ----

// After a failed lookup: a glean result goes on with the next hop of the packet's cookie; an
// empty cookie is counted and refused like a set-up that did not happen; another result is
// sent on the output interface the handler chose.
TEST_F(EncapGre, GleanSetup) {
    run([](World &w) {
        const Bytes nh_addr = addr_bytes("203.0.113.9");
        auto prepare = [&] {
            w.packet_v4();
            w.param.flp_dir = 1;
            w.param.flp_table = w.v4;
            w.param.flp_nh_addr = nh_addr.data();
        };
        fib_encap_walk_args_st cur{}, next{};
        cur.fewa_type = FIB_ENCAP_WALK_DST;
        cur.fewa_proto = FIB_PROTOCOL_IPV4;
        cur.fewa_glean_ifh = kOutIfh;
        int go_on = 0;

        // Empty cookie.
        prepare();
        next = {};
        next.fewa_result = 3;
        const uint64_t before = w.counter(FIB_PROTOCOL_IPV4, kNoAdjDrop);
        EXPECT_EQ(fib_encap_nh_gre_glean_setup(&w.args, &cur, &next, &go_on), kNoGlean);
        EXPECT_EQ(go_on, 0);
        EXPECT_EQ(w.counter(FIB_PROTOCOL_IPV4, kNoAdjDrop) - before, 1u);
        EXPECT_EQ(w.param.flp_out_ifh, kOutIfh);
        EXPECT_EQ(w.param.flp_single_staged, 0u);

        // A cookie: its next hop is the next element.
        prepare();
        void *area = nullptr;
        ASSERT_EQ(pak_wirepath_hssd_get_ptr(w.pak, fib_hssd_id, &area), 0);
        static_cast<fib_hssd_st *>(area)->nh_cookie = w.n4.nh;
        next = {};
        next.fewa_result = 3;
        EXPECT_EQ(fib_encap_nh_gre_glean_setup(&w.args, &cur, &next, &go_on), 0u);
        EXPECT_EQ(go_on, 1);
        EXPECT_EQ(next.fewa_type, uint32_t{FIB_ENCAP_WALK_OBJ});
        EXPECT_EQ(next.fewa_obj, &w.n4.nh->base);

        // Not set up (no next hop to glean): counted by the result, refused.
        prepare();
        w.param.flp_nh_addr = nullptr;
        next = {};
        next.fewa_result = 3;
        go_on = 0;
        EXPECT_EQ(fib_encap_nh_gre_glean_setup(&w.args, &cur, &next, &go_on), kNoGlean);
        EXPECT_TRUE(pak_captures().empty());
    });
}

}  // namespace
